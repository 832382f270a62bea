/*
 * Reads a parameter file into memory and assigns the items of one named group to variables
 * registered beforehand by key and address. Each read scans the text from its start, passing over
 * other groups until the wanted one is found, so their order in the file does not matter. Values
 * are stored as they are met: when a later item is bad, earlier ones have already changed their
 * variables. A syntax fault ends the read with one message, while non-finite reals are collected
 * and the reading goes on.
 */
#include "support/namelist.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace orvane {

bool NamelistFile::load(const std::string& file_path) {
  std::ifstream in(file_path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  // Path and text are replaced only after the whole file was read, so a failed load leaves the
  // earlier contents in place.
  path = file_path;
  text = buffer.str();
  return true;
}

static std::string lower_case(std::string s) {
  // The cast is needed because tolower is undefined for the negative values a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the address is kept, with its type reduced to `kind`, so the variable must still exist when
// the group is read. A count of 0 marks a scalar, and that is how the parser tells it from an
// array.
void NamelistGroup::declare(const char* key, Kind kind, void* first, int lower, int count,
                            std::size_t length) {
  keys_.push_back(Key{lower_case(key), kind, first, lower, count, length});
}

void NamelistGroup::add(const char* key, bool& value) { declare(key, Kind::logical, &value, 0, 0, 0); }
void NamelistGroup::add(const char* key, std::int32_t& value) { declare(key, Kind::int32, &value, 0, 0, 0); }
void NamelistGroup::add(const char* key, std::int64_t& value) { declare(key, Kind::int64, &value, 0, 0, 0); }
void NamelistGroup::add(const char* key, double& value) { declare(key, Kind::real, &value, 0, 0, 0); }
void NamelistGroup::add(const char* key, std::string& value, std::size_t length) {
  declare(key, Kind::text, &value, 0, 0, length);
}
// `first` is the address of the element with index `lower`, so element i is stored at first[i -
// lower].
void NamelistGroup::add_array(const char* key, bool* first, int lower, int count) {
  declare(key, Kind::logical, first, lower, count, 0);
}
void NamelistGroup::add_array(const char* key, std::int32_t* first, int lower, int count) {
  declare(key, Kind::int32, first, lower, count, 0);
}
void NamelistGroup::add_array(const char* key, double* first, int lower, int count) {
  declare(key, Kind::real, first, lower, count, 0);
}
void NamelistGroup::add_text_array(const char* key, std::string* first, int lower, int count,
                                   std::size_t length) {
  declare(key, Kind::text, first, lower, count, length);
}

// Tells whether the last read accepted an assignment to the key. A key followed by no value, or by
// a non-finite real that was only reported, counts as set although its variable did not change.
bool NamelistGroup::was_set(const char* key) const {
  const std::string k = lower_case(key);
  for (const auto& s : keys_set_)
    if (s == k) return true;
  return false;
}

// One pass over the text of a parameter file: finds a group and assigns its items.
class NamelistParser {
 public:
  // Holds references to the text and the group, so both must outlive the parser.
  NamelistParser(const std::string& text, NamelistGroup& group) : s_(text), g_(group) {}

  NamelistStatus run() {
    g_.keys_set_.clear();
    g_.value_errors_.clear();
    if (!find_group()) return NamelistStatus::missing;
    return parse_body() ? NamelistStatus::ok : NamelistStatus::bad;
  }

 private:
  using Key = NamelistGroup::Key;
  using Kind = NamelistGroup::Kind;

  bool at_end() const { return p_ >= s_.size(); }
  // Past the end this gives a null character, so callers can compare with '=' or ')' without a
  // separate end test.
  char peek(std::size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
  // Forward moves go through here so that line_ counts each line end passed; code that sets p_
  // back must restore line_ as well. The position must not be at the end.
  void advance() {
    if (s_[p_] == '\n') ++line_;
    ++p_;
  }
  static bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
  static bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  }
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool fail(const std::string& what) {
    g_.error_ = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

  // The group ends at another group's '&' or at the end of the file without its closing.
  bool unclosed(const std::string& what) {
    // Records where the group began, so a caller can tell a missing close, which leaves a line
    // number here, from other faults, which leave 0.
    g_.unclosed_from_ = begin_line_;
    return fail(what);
  }

  void skip_to_line_end() {
    while (!at_end() && peek() != '\n') advance();
  }

  // Blanks, line ends and comments.
  void skip_blanks() {
    while (!at_end()) {
      if (is_blank(peek()))
        advance();
      else if (peek() == '!')
        skip_to_line_end();
      else
        break;
    }
  }

  std::string read_name() {
    std::string name;
    while (!at_end() && is_name_char(peek())) {
      name += peek();
      advance();
    }
    return lower_case(name);
  }

  // At '&': consumes it and its name; true when the name is "end", which closes a group like
  // '/'. Any other '&' ends the group unclosed, as the start of what follows.
  bool at_ampersand_end() {
    // The name is consumed even when it is not "end"; a caller that still needs the '&' must save
    // the position first.
    advance();
    return read_name() == "end";
  }

  // Skips the body of another group by the rules parse_body reads it with: comments and quoted
  // text are passed over, '/' or '&end' (any case) closes the group; any other '&', or a quoted
  // text left open, ends the skip there, so that the group that follows is still found.
  void skip_group() {
    while (!at_end()) {
      const char c = peek();
      if (c == '!') {
        skip_to_line_end();
      } else if (c == '\'' || c == '"') {
        // Quoted text is scanned as a unit so that a '/' inside it, as in a file path, does not
        // close the group.
        std::string ignored;
        const std::size_t start = p_;
        const int start_line = line_;
        if (!scan_quoted(ignored)) {
          p_ = start;  // back to the quote: its line ends the skip, the next line is read again
          line_ = start_line;
          skip_to_line_end();
          return;
        }
      } else if (c == '/') {
        advance();
        return;
      } else if (c == '&') {
        // Saved because the test below consumes the name, and find_group must meet this '&' again
        // to recognise the next group.
        const std::size_t at = p_;
        const int at_line = line_;
        if (at_ampersand_end()) return;
        p_ = at;
        line_ = at_line;
        return;
      } else {
        advance();
      }
    }
  }

  // Whether only blanks stand between the start of the current line and the position.
  bool at_line_start() const {
    for (std::size_t q = p_; q > 0; --q) {
      const char c = s_[q - 1];
      if (c == '\n') return true;
      if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
  }

  // Groups start with '&' and their name as the first thing on a line.
  bool find_group() {
    const std::string wanted = lower_case(g_.name());
    bool line_start = true;
    while (!at_end()) {
      const char c = peek();
      if (c == '\n') {
        line_start = true;
        advance();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (line_start && c == '&' && is_name_start(peek(1))) {
        advance();
        const std::string name = read_name();
        // The whole name must match and be followed by a delimiter: with "run" wanted, "&run_b"
        // reads as another name and "&run-b" fails the delimiter test.
        if (name == wanted && (at_end() || is_blank(peek()) || peek() == '/' || peek() == '!')) {
          begin_line_ = line_;
          return true;
        }
        // A stray "&end" has no body, so skipping one would swallow the group after it.
        if (name != "end") skip_group();
        // The skip may end behind a '/' or in front of the next '&'. In "/ &b" on one line the '/'
        // comes before the '&', so that group is not recognised; at the start of a new line it is.
        line_start = at_line_start();
      } else {
        skip_to_line_end();
        line_start = false;
      }
    }
    return false;
  }

  // True when the text at the current position is "name [(index)] =".
  bool looks_like_key() const {
    // Looks ahead with its own index and leaves the position alone. This is how a value list finds
    // its end without a separator: in "a = 1 b = 2" the b is followed by '=', so it starts the
    // next item, while in "a = t t" the second t is a value.
    std::size_t q = p_;
    if (q >= s_.size() || !is_name_start(s_[q])) return false;
    while (q < s_.size() && is_name_char(s_[q])) ++q;
    while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    if (q < s_.size() && s_[q] == '(') {
      while (q < s_.size() && s_[q] != ')' && s_[q] != '\n') ++q;
      if (q >= s_.size() || s_[q] != ')') return false;
      ++q;
      while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    }
    return q < s_.size() && s_[q] == '=';
  }

  bool parse_body() {
    for (;;) {
      skip_blanks();
      while (!at_end() && peek() == ',') {
        advance();
        skip_blanks();
      }
      if (at_end()) return unclosed("group &" + g_.name() + " is not closed by '/'");
      // The close is not consumed; nothing is read after it, because the parser serves a single
      // read.
      if (peek() == '/') return true;
      if (peek() == '&') {
        if (at_ampersand_end()) return true;
        return unclosed("unexpected '&' inside the group");
      }
      if (!is_name_start(peek())) return fail(std::string("unexpected character '") + peek() + "'");
      const std::string name = read_name();
      Key* key = nullptr;
      // The search does not stop at a match, so of two registrations of the same key the later one
      // is used.
      for (auto& k : g_.keys_)
        if (k.name == name) key = &k;
      if (!key) return fail("unknown key '" + name + "'");
      skip_blanks();
      // An array key without an index starts at its lower bound; a scalar uses index 0.
      long index = key->count > 0 ? key->lower : 0;
      if (peek() == '(') {
        if (key->count == 0) return fail("key '" + name + "' is not an array");
        advance();
        skip_blanks();
        std::string digits;
        if (peek() == '-' || peek() == '+') {
          digits += peek();
          advance();
        }
        while (!at_end() && std::isdigit(static_cast<unsigned char>(peek()))) {
          digits += peek();
          advance();
        }
        skip_blanks();
        // A single signed integer is accepted as index; ranges such as (1:3) and lists such as
        // (1,2) are refused here.
        if (digits.empty() || digits == "-" || digits == "+" || peek() != ')')
          return fail("bad index after key '" + name + "'");
        advance();
        index = std::strtol(digits.c_str(), nullptr, 10);
        skip_blanks();
      }
      if (peek() != '=') return fail("expected '=' after key '" + name + "'");
      advance();
      if (!parse_values(*key, index)) return false;
      // Added only after all values of the item were accepted, so a key whose value failed is not
      // listed.
      g_.keys_set_.push_back(name);
    }
  }

  bool parse_values(const Key& key, long index) {
    // True at the start and after a comma, when a further comma means an empty item. In "a(2) = 1,
    // , 3" the 1 goes to a(2) and its comma is consumed, the second comma moves the index from 3
    // to 4, and the 3 goes to a(4).
    bool expect_value = true;
    for (;;) {
      skip_blanks();
      // The closing character stays unread, so that parse_body decides whether the group ends
      // properly.
      if (at_end() || peek() == '/' || peek() == '&') return true;
      if (peek() == ',') {
        advance();
        if (expect_value) ++index;  // an empty item leaves its element as it is
        expect_value = true;
        continue;
      }
      if (looks_like_key()) return true;
      // Optional repeat count "r*".
      long repeat = 1;
      std::size_t q = p_;
      while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) ++q;
      // Digits count as a repeat only when '*' follows directly: "3*0.5" fills three elements,
      // while "35" is left for the token below.
      if (q > p_ && q < s_.size() && s_[q] == '*') {
        repeat = std::strtol(s_.substr(p_, q - p_).c_str(), nullptr, 10);
        if (repeat <= 0) return fail("bad repeat count for key '" + key.name + "'");
        while (p_ <= q) advance();
      }
      std::string token;
      bool quoted = false;
      if (peek() == '\'' || peek() == '"') {
        if (!read_quoted(token)) return false;
        quoted = true;
      } else {
        // An unquoted value ends at '/', which closes the group, so a text containing one has to
        // be quoted.
        while (!at_end() && !is_blank(peek()) && peek() != ',' && peek() != '/' && peek() != '!' &&
               peek() != '&') {
          token += peek();
          advance();
        }
      }
      // Happens only for a bare repeat such as "3*", which passes over three elements without
      // changing them; their indices are still checked. A quoted empty text is a real value and is
      // assigned.
      const bool null_value = !quoted && token.empty();
      for (long r = 0; r < repeat; ++r, ++index) {
        // A scalar takes index 0 alone, so a second value fails here.
        if (key.count == 0 && index != 0) return fail("too many values for key '" + key.name + "'");
        // Checked before every store, since assign writes through a raw pointer and has no bounds
        // of its own.
        if (key.count > 0 && (index < key.lower || index >= key.lower + key.count))
          return fail("element " + std::to_string(index) + " of key '" + key.name +
                      "' is outside " + std::to_string(key.lower) + ".." +
                      std::to_string(key.lower + key.count - 1));
        if (!null_value && !assign(key, index - (key.count > 0 ? key.lower : 0), token, quoted))
          return false;
      }
      expect_value = false;
      // A comma right after a value only separates it from the next one.
      skip_blanks();
      if (peek() == ',') {
        advance();
        expect_value = true;
      }
    }
  }

  bool read_quoted(std::string& token) {
    const int start_line = line_;
    if (scan_quoted(token)) return true;
    // Goes back to the line of the opening quote, so the message points there and not to where the
    // scan gave up.
    line_ = start_line;
    return fail("text value is not closed by its quote");
  }

  // A quoted text from its opening quote to its closing one, which may stand on a later line;
  // false when the end of the file, or a line that starts with '&' (the next group), comes
  // first.
  bool scan_quoted(std::string& token) {
    const char quote = peek();
    advance();
    for (;;) {
      if (at_end()) return false;
      const char c = peek();
      advance();
      if (c == quote) {
        // The position is already past the first quote, so 'it''s' is read as it's.
        if (peek() == quote) {  // a doubled quote stands for one quote character
          token += quote;
          advance();
          continue;
        }
        return true;
      }
      // Stops a forgotten quote from swallowing the groups after it. The line end has been
      // consumed, so the test looks at the first character of the next line.
      if (c == '\n' && next_line_starts_group()) return false;
      if (c == '\n' || c == '\r') continue;  // a text value may be continued on the next line
      token += c;
    }
  }

  // Whether the line at the position begins, after blanks, with '&' and a name.
  bool next_line_starts_group() const {
    std::size_t q = p_;
    while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || s_[q] == '\r')) ++q;
    return q + 1 < s_.size() && s_[q] == '&' && is_name_start(s_[q + 1]);
  }

  bool assign(const Key& key, long offset, const std::string& token, bool quoted) {
    switch (key.kind) {
      case Kind::logical: {
        bool v;
        if (quoted || !parse_logical(token, v)) return bad_value(key, token, "a logical");
        static_cast<bool*>(key.first)[offset] = v;
        return true;
      }
      case Kind::int32: {
        std::int64_t v;
        // The number is read in 64 bits and then compared with the 32-bit limits, so 3000000000 is
        // refused instead of wrapping around.
        if (quoted || !parse_integer(token, v) || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
          return bad_value(key, token, "a 32-bit integer");
        static_cast<std::int32_t*>(key.first)[offset] = static_cast<std::int32_t>(v);
        return true;
      }
      case Kind::int64: {
        std::int64_t v;
        if (quoted || !parse_integer(token, v)) return bad_value(key, token, "an integer");
        static_cast<std::int64_t*>(key.first)[offset] = v;
        return true;
      }
      case Kind::real: {
        double v;
        const RealForm form = quoted ? RealForm::malformed : parse_real(token, v);
        if (form == RealForm::malformed) return bad_value(key, token, "a real number");
        // The variable keeps its value and the read continues, so several such values can be
        // reported together. Offset 2 in an array with lower bound 1 is named as element 3.
        if (form == RealForm::non_finite) {
          const std::string element =
              key.count > 0 ? key.name + "(" + std::to_string(offset + key.lower) + ")" : key.name;
          g_.value_errors_.push_back(element + "=" + token +
                                     " should be a finite real number (line " +
                                     std::to_string(line_) + ")");
          return true;
        }
        static_cast<double*>(key.first)[offset] = v;
        return true;
      }
      case Kind::text:
        if (!quoted) return bad_value(key, token, "a quoted text");
        // The length is counted after doubled quotes are merged and line ends dropped; a text that
        // is too long is refused, not cut.
        if (token.size() > key.length)
          return fail("value of key '" + key.name + "' is longer than " +
                      std::to_string(key.length) + " characters");
        static_cast<std::string*>(key.first)[offset] = token;
        return true;
    }
    return false;
  }

  bool bad_value(const Key& key, const std::string& token, const char* wanted) {
    return fail("value '" + token + "' of key '" + key.name + "' is not " + wanted);
  }

  static bool parse_logical(const std::string& token, bool& v) {
    std::size_t i = 0;
    // A leading point is skipped but a trailing one stays, so ".TRUE." is compared as "true."; a
    // partial word such as "tru" matches no form.
    if (i < token.size() && token[i] == '.') ++i;
    if (i >= token.size()) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
    if (c != 't' && c != 'f') return false;
    const std::string rest = lower_case(token.substr(i));
    static const char* const forms[] = {"t", "f", "t.", "f.", "true", "false", "true.", "false."};
    for (const char* form : forms)
      if (rest == form) {
        v = c == 't';
        return true;
      }
    return false;
  }

  static bool parse_integer(const std::string& token, std::int64_t& v) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (i == token.size()) return false;
    // strtoll would stop quietly at the first other character and read "1.5" as 1, so every
    // character is checked beforehand.
    for (std::size_t j = i; j < token.size(); ++j)
      if (!std::isdigit(static_cast<unsigned char>(token[j]))) return false;
    // The library sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long value = std::strtoll(token.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    v = value;
    return true;
  }

  enum class RealForm { finite, non_finite, malformed };

  // Fortran real forms: 1, 1., .5, 1.5, 1e3, 1.5d-3, -2.E+4; and the forms of values that are no
  // finite number: nan, inf, infinity (any case, signed or not) and numbers beyond the 64-bit
  // range.
  static RealForm parse_real(const std::string& token, double& v) {
    // A copy is built in the form strtod understands, with the Fortran exponent letters d and q
    // turned into e: "1.5d-3" becomes "1.5e-3".
    std::string t;
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) t += token[i++];
    const std::string word = lower_case(token.substr(i));
    if (word == "nan" || word == "inf" || word == "infinity") return RealForm::non_finite;
    std::size_t mantissa_digits = 0;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
      t += token[i++];
      ++mantissa_digits;
    }
    if (i < token.size() && token[i] == '.') {
      t += token[i++];
      while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
        t += token[i++];
        ++mantissa_digits;
      }
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "-" do
    // not.
    if (mantissa_digits == 0) return RealForm::malformed;
    if (i < token.size()) {
      const char e = static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
      if (e != 'e' && e != 'd' && e != 'q') return RealForm::malformed;
      t += 'e';
      ++i;
      if (i < token.size() && (token[i] == '+' || token[i] == '-')) t += token[i++];
      std::size_t exponent_digits = 0;
      while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) {
        t += token[i++];
        ++exponent_digits;
      }
      if (exponent_digits == 0 || i != token.size()) return RealForm::malformed;
    }
    errno = 0;
    const double value = std::strtod(t.c_str(), nullptr);
    // ERANGE may also mean underflow, and the size of the result tells them apart: 1e400 comes
    // back huge and is reported, 1e-400 comes back as zero or nearly so and is accepted.
    if (errno == ERANGE && (value > 1.0 || value < -1.0)) return RealForm::non_finite;  // overflow
    v = value;
    return RealForm::finite;
  }

  const std::string& s_;
  NamelistGroup& g_;
  std::size_t p_ = 0;
  int line_ = 1;
  int begin_line_ = 0;  // line of the group's '&NAME'
};

// Clears the fault fields before each read, while the parser clears the lists of keys and value
// errors, so the group can be read again without results of an earlier read showing through.
NamelistStatus NamelistGroup::read(const NamelistFile& file) {
  error_.clear();
  unclosed_from_ = 0;
  return NamelistParser(file.text, *this).run();
}

}  // namespace orvane
