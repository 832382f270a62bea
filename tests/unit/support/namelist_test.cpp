// The namelist reader: every accepted form and every error, each with its exact result.
#include "support/namelist.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// The keys of one test group, with recognisable defaults.
struct Keys {
  bool flag = false;
  std::int32_t count = 7;
  std::int64_t total = 0;
  double x = -1.0;
  std::string name = "none";
  // Arrays count from 1, and their fill values show which elements the text left alone.
  FixedArray<double, 5> list{9.0};
  FixedArray<std::int32_t, 4> levels{2};
  FixedArray<bool, 3> flags{false};
  FixedArray<std::string, 3> dirs;

  // The group writes into the members of this object when it reads, so the Keys must outlive the
  // returned group and stay where it is.
  NamelistGroup group() {
    NamelistGroup g("TEST_PARAMS");
    g.add("flag", flag);
    g.add("count", count);
    g.add("total", total);
    g.add("x", x);
    // 12 is the longest text accepted: twelve letters are read, thirteen are an error.
    g.add("name", name, 12);
    g.add("list", list);
    g.add("levels", levels);
    g.add("flags", flags);
    g.add("dirs", dirs, 8);
    return g;
  }
};

// Builds a new group for each call, so no error or key list carries over from an earlier text. The
// values land in k; the message and the line are copied out because the group ends with this
// function. Either pointer may be null.
NamelistStatus read_text(const std::string& text, Keys& k, std::string* error = nullptr,
                         int* unclosed_from = nullptr) {
  NamelistFile file;
  file.path = "test.nml";
  file.text = text;
  NamelistGroup g = k.group();
  const NamelistStatus status = g.read(file);
  if (error) *error = g.error();
  if (unclosed_from) *unclosed_from = g.unclosed_from();
  return status;
}

// The checks capture nothing, so they convert to plain function pointers and the table needs no
// std::function.
struct AcceptedCase {
  const char* what;
  const char* text;
  void (*check)(const Keys&);
};

const AcceptedCase accepted[] = {
    {"scalars of every type", "&TEST_PARAMS flag=.true. count=-3 total=12345678901 x=2.5 name='abc' /",
     [](const Keys& k) {
       EXPECT_TRUE(k.flag);
       EXPECT_EQ(k.count, -3);
       EXPECT_EQ(k.total, 12345678901LL);
       EXPECT_EQ(k.x, 2.5);
       EXPECT_EQ(k.name, "abc");
     }},
    {"keys and group name in any case", "&test_params\n FLAG=T\n Count = 4\n/\n",
     [](const Keys& k) {
       EXPECT_TRUE(k.flag);
       EXPECT_EQ(k.count, 4);
     }},
    {"logical forms", "&TEST_PARAMS flags=.TRUE., F, .t.\n/",
     [](const Keys& k) {
       // The dots are optional, one letter is enough and case does not matter.
       EXPECT_TRUE(k.flags(1));
       EXPECT_FALSE(k.flags(2));
       EXPECT_TRUE(k.flags(3));
     }},
    {"array from its first element, the rest kept", "&TEST_PARAMS list=1,2,3 /",
     [](const Keys& k) {
       EXPECT_EQ(k.list(1), 1.0);
       EXPECT_EQ(k.list(3), 3.0);
       EXPECT_EQ(k.list(4), 9.0);
     }},
    {"array from a named element", "&TEST_PARAMS list(4)=5.5, 6.5 /",
     [](const Keys& k) {
       // The subscript sets only the starting point; the second value goes on to element 5.
       EXPECT_EQ(k.list(3), 9.0);
       EXPECT_EQ(k.list(4), 5.5);
       EXPECT_EQ(k.list(5), 6.5);
     }},
    {"repeat counts and empty items", "&TEST_PARAMS list=2*1.5,,1*,0.25 levels=3*1 /",
     [](const Keys& k) {
       // 2*1.5 fills elements 1 and 2. The empty item and the bare 1* each pass over one element
       // without changing it, so 3 and 4 keep 9.0 and 0.25 lands in 5.
       EXPECT_EQ(k.list(1), 1.5);
       EXPECT_EQ(k.list(2), 1.5);
       EXPECT_EQ(k.list(3), 9.0);
       EXPECT_EQ(k.list(4), 9.0);
       EXPECT_EQ(k.list(5), 0.25);
       EXPECT_EQ(k.levels(3), 1);
       EXPECT_EQ(k.levels(4), 2);
     }},
    {"values separated by blanks and line ends", "&TEST_PARAMS levels = 1\n 1\n 2 /",
     [](const Keys& k) {
       // A line end counts as a blank, so the list goes on over three lines until the slash.
       EXPECT_EQ(k.levels(1), 1);
       EXPECT_EQ(k.levels(2), 1);
       EXPECT_EQ(k.levels(3), 2);
     }},
    {"real forms", "&TEST_PARAMS list=1, 2., .5, 1.5d-3, -2.E+4 /",
     [](const Keys& k) {
       // The exponent letter may be d or e in either case, and digits may be missing on one side
       // of the point.
       EXPECT_EQ(k.list(1), 1.0);
       EXPECT_EQ(k.list(2), 2.0);
       EXPECT_EQ(k.list(3), 0.5);
       EXPECT_EQ(k.list(4), 1.5e-3);
       EXPECT_EQ(k.list(5), -2.0e4);
     }},
    {"quoted text with blanks, '!' and doubled quotes",
     "&TEST_PARAMS name='a b ! c' dirs(2)=\"it''s\", 'x''y' /",
     [](const Keys& k) {
       // A doubled quote shrinks to one only if it is the quote that encloses the text: inside
       // double quotes the two single quotes both stay. An exclamation mark within quotes starts
       // no comment.
       EXPECT_EQ(k.name, "a b ! c");
       EXPECT_EQ(k.dirs(2), "it''s");
       EXPECT_EQ(k.dirs(3), "x'y");
     }},
    {"comments", "! heading\n&TEST_PARAMS ! the group\ncount=5 ! five\n! x=3\n/ ! end",
     [](const Keys& k) {
       // The x=3 line is commented out, so x keeps its default.
       EXPECT_EQ(k.count, 5);
       EXPECT_EQ(k.x, -1.0);
     }},
    {"other groups and text around it",
     "free text\n&OTHER_PARAMS count=99 name='/' /\n&TEST_PARAMS_2 count=98 /\n"
     "&TEST_PARAMS count=6 /\n&TEST_PARAMS count=97 /\n",
     [](const Keys& k) { EXPECT_EQ(k.count, 6); }},
    {"an empty group keeps every default", "&TEST_PARAMS\n/\n",
     [](const Keys& k) {
       EXPECT_FALSE(k.flag);
       EXPECT_EQ(k.count, 7);
       EXPECT_EQ(k.name, "none");
     }},
    {"commas between items and the &end form", "&TEST_PARAMS count=1, x=2, &end",
     [](const Keys& k) {
       // The comma before &end adds no further item for x.
       EXPECT_EQ(k.count, 1);
       EXPECT_EQ(k.x, 2.0);
     }},
    {"text at its full length", "&TEST_PARAMS name='abcdefghijkl' /",
     [](const Keys& k) { EXPECT_EQ(k.name, "abcdefghijkl"); }},
    {"other groups closed by &end in any case",
     "&OTHER_PARAMS count=99 &END\n&MORE_PARAMS count=98, &End\n&TEST_PARAMS count=6 &end\n",
     [](const Keys& k) { EXPECT_EQ(k.count, 6); }},
    {"a value right before &end", "&TEST_PARAMS count=4&end", [](const Keys& k) { EXPECT_EQ(k.count, 4); }},
    {"another group left open before it",
     "&OTHER_PARAMS count=99\n&TEST_PARAMS count=5 /\n/\n", [](const Keys& k) { EXPECT_EQ(k.count, 5); }},
    {"another group with an open quote before it",
     "&OTHER_PARAMS name='abc\n  &TEST_PARAMS count=3 /\nname='x' /\n",
     [](const Keys& k) { EXPECT_EQ(k.count, 3); }},
    {"a text continued on the next line", "&TEST_PARAMS name='ab\ncd' count=2 /",
     [](const Keys& k) {
       // The line break inside the quotes adds no character, not even a blank, and reading resumes
       // normally after the closing quote.
       EXPECT_EQ(k.name, "abcd");
       EXPECT_EQ(k.count, 2);
     }},
};

TEST(Namelist, AcceptedForms) {
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    // New defaults for each row, so a check can also test what the text did not set.
    Keys k;
    std::string error;
    // A failed read leaves the test here, since the check would only report values that were never
    // read. Later rows are then not run.
    ASSERT_EQ(read_text(c.text, k, &error), NamelistStatus::ok) << error;
    c.check(k);
  }
}

TEST(Namelist, MissingGroup) {
  // A group opens only where its & is the first non-blank character of a line, so one behind a
  // comment mark or other text is not found.
  const char* texts[] = {"", "&OTHER_PARAMS count=1 /", "! &TEST_PARAMS count=1 /",
                         "text &TEST_PARAMS count=1 /"};
  for (const char* text : texts) {
    Keys k;
    EXPECT_EQ(read_text(text, k), NamelistStatus::missing) << text;
    // Three of these texts contain count=1, so the default shows that nothing was taken from them.
    EXPECT_EQ(k.count, 7);
  }
}

// A row that leaves out unclosed_from expects 0, meaning the error is not about an unclosed group.
struct ErrorCase {
  const char* text;
  const char* error;
  int unclosed_from = 0;  // the first line of a group that another group or the file's end ends
};

const ErrorCase errors[] = {
    {"&TEST_PARAMS\ncount=1\nfoo=2 /", "line 3: unknown key 'foo'"},
    {"&TEST_PARAMS count=1.5 /", "line 1: value '1.5' of key 'count' is not a 32-bit integer"},
    {"&TEST_PARAMS count=3000000000 /",
     "line 1: value '3000000000' of key 'count' is not a 32-bit integer"},
    {"&TEST_PARAMS x=abc /", "line 1: value 'abc' of key 'x' is not a real number"},
    {"&TEST_PARAMS flag=yes /", "line 1: value 'yes' of key 'flag' is not a logical"},
    {"&TEST_PARAMS name=abc /", "line 1: value 'abc' of key 'name' is not a quoted text"},
    {"&TEST_PARAMS name='abcdefghijklm' /",
     "line 1: value of key 'name' is longer than 12 characters"},
    {"&TEST_PARAMS count=1, 2 /", "line 1: too many values for key 'count'"},
    {"&TEST_PARAMS levels=1,2,3,4,5 /", "line 1: element 5 of key 'levels' is outside 1..4"},
    {"&TEST_PARAMS list(0)=1 /", "line 1: element 0 of key 'list' is outside 1..5"},
    {"&TEST_PARAMS count(2)=1 /", "line 1: key 'count' is not an array"},
    {"&TEST_PARAMS count 1 /", "line 1: expected '=' after key 'count'"},
    {"&TEST_PARAMS\ncount=1\n", "line 3: group &TEST_PARAMS is not closed by '/'", 1},
    {"&OTHER_PARAMS /\n&TEST_PARAMS count=1\n", "line 3: group &TEST_PARAMS is not closed by '/'", 2},
    {"! heading\n\n&TEST_PARAMS\ncount=1\n&OTHER_PARAMS /\n", "line 5: unexpected '&' inside the group", 3},
    {"&TEST_PARAMS count=1 x=2 &OTHER /\n", "line 1: unexpected '&' inside the group", 1},
    {"&TEST_PARAMS name='abc /\n", "line 1: text value is not closed by its quote"},
    {"&TEST_PARAMS = 3 /", "line 1: unexpected character '='"},
    {"&TEST_PARAMS name='abc\n&OTHER_PARAMS name='x' /\n", "line 1: text value is not closed by its quote"},
};

TEST(Namelist, Errors) {
  for (const auto& c : errors) {
    SCOPED_TRACE(c.text);
    Keys k;
    std::string error;
    // -1 is neither 0 nor a line number, so it cannot pass for a result.
    int unclosed_from = -1;
    EXPECT_EQ(read_text(c.text, k, &error, &unclosed_from), NamelistStatus::bad);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(unclosed_from, c.unclosed_from);
  }
}

// Values in a real form that are no finite numbers: the group reads on, the variable keeps its
// value and the value is listed with its key, element and line.
TEST(Namelist, NonFiniteValuesAreListed) {
  struct Case {
    const char* text;
    std::vector<std::string> value_errors;
  };
  // Entries repeat the key with the value as spelled in the text, plus the element for arrays. In
  // list(2)=2, NaN, -1d400 the items fall on elements 2, 3 and 4, so only 3 and 4 are listed. A
  // repeat count gives one entry per element: 2*inf makes two.
  const Case cases[] = {
      {"&TEST_PARAMS x=nan count=3 /", {"x=nan should be a finite real number (line 1)"}},
      {"&TEST_PARAMS x=-Inf count=3 /", {"x=-Inf should be a finite real number (line 1)"}},
      {"&TEST_PARAMS\nx=+INFINITY\ncount=3 /", {"x=+INFINITY should be a finite real number (line 2)"}},
      {"&TEST_PARAMS x=1e999 count=3 /", {"x=1e999 should be a finite real number (line 1)"}},
      {"&TEST_PARAMS list(2)=2, NaN, -1d400 count=3 /",
       {"list(3)=NaN should be a finite real number (line 1)",
        "list(4)=-1d400 should be a finite real number (line 1)"}},
      {"&TEST_PARAMS list=2*inf count=3 /",
       {"list(1)=inf should be a finite real number (line 1)",
        "list(2)=inf should be a finite real number (line 1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Keys k;
    NamelistFile file;
    file.text = c.text;
    NamelistGroup g = k.group();
    // Such values do not change the status, so a caller that looks only at ok would miss them and
    // has to ask for value_errors() as well.
    ASSERT_EQ(g.read(file), NamelistStatus::ok) << g.error();
    EXPECT_EQ(g.value_errors(), c.value_errors);
    EXPECT_EQ(k.x, -1.0);
    // count follows the bad value in each row, so 3 proves that reading went on.
    EXPECT_EQ(k.count, 3);
    // 2.0 comes from the one row that sets list(2) to a valid number. A stored NaN would equal
    // neither value and fail.
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(k.list(i) == 9.0 || k.list(i) == 2.0) << i;
  }
  // Finite values and text that merely spells a word are not value errors.
  Keys k;
  NamelistFile file;
  // 1e308 is still below the largest double, about 1.8e308, whereas 1e999 above overflows.
  file.text = "&TEST_PARAMS x=1e308 name='nan' /";
  NamelistGroup g = k.group();
  ASSERT_EQ(g.read(file), NamelistStatus::ok);
  EXPECT_TRUE(g.value_errors().empty());
  EXPECT_EQ(k.x, 1e308);
  // "nan" where an integer or a logical belongs stays a malformed value.
  for (const char* text : {"&TEST_PARAMS count=nan /", "&TEST_PARAMS flag=inf /", "&TEST_PARAMS x=nan1 /"}) {
    // nan1 only begins like nan, so it is malformed even for the real key x.
    Keys kk;
    EXPECT_EQ(read_text(text, kk), NamelistStatus::bad) << text;
  }
}

TEST(Namelist, KeysSetInFileOrder) {
  NamelistFile file;
  file.text = "&TEST_PARAMS x=1 COUNT=2 /";
  Keys k;
  NamelistGroup g = k.group();
  ASSERT_EQ(g.read(file), NamelistStatus::ok);
  // The names come back as registered, not as typed, and in the order of the text: count was added
  // to the group before x but is set after it.
  EXPECT_EQ(g.keys_set(), (std::vector<std::string>{"x", "count"}));
  EXPECT_TRUE(g.was_set("Count"));
  EXPECT_FALSE(g.was_set("flag"));
}

}  // namespace
}  // namespace orvane
