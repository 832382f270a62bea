// Multi-dimensional arrays in Fortran layout (first index fastest, one contiguous block) with
// per-dimension lower bounds, so that index formulas read exactly as the mesh and particle
// tables are defined: son(ncoarse + (ind-1)*ngridmax + igrid), uold(icell, ivar), xg(igrid, idim).
//
// Element access is checked against the bounds when ORVANE_CHECK_BOUNDS is defined (Debug and
// test builds); otherwise it is a plain indexed load.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace orvane {

// Reports an index outside an array's bounds and stops the run.
[[noreturn]] void bounds_failure(const char* name, int rank, const std::int64_t* index,
                                 const std::int64_t* lower, const std::int64_t* upper);

// A table that cannot be allocated stops the run with one line naming it, the bytes asked for
// and the key of the parameter file that sizes it (the innermost TableSizedBy alive, if any).
[[noreturn]] void allocation_failure(const char* name, std::int64_t bytes);

// While alive, the tables allocated are reported as sized by `key` = `value` should one of
// them not fit in memory (init_amr's grid tables by ngridmax, the particle store by npartmax).
class TableSizedBy {
 public:
  TableSizedBy(const char* key, std::int64_t value);
  ~TableSizedBy();
  TableSizedBy(const TableSizedBy&) = delete;
  TableSizedBy& operator=(const TableSizedBy&) = delete;
  static const TableSizedBy* innermost();
  const char* key() const { return key_; }
  std::int64_t value() const { return value_; }

 private:
  const char* key_;
  std::int64_t value_;
  const TableSizedBy* outer_;
};

template <typename T, int Rank>
class FArray {
  static_assert(Rank >= 1 && Rank <= 4, "FArray supports ranks 1 to 4");
  static_assert(!std::is_same<T, bool>::value, "use a one-byte integer type for logical tables");

 public:
  using Index = std::int64_t;

  FArray() = default;

  // Allocates elements lower[d]..upper[d] in every dimension d and sets them to `value`.
  void allocate(const std::array<Index, Rank>& lower, const std::array<Index, Rank>& upper,
                const char* name = "array", T value = T()) {
    name_ = name;
    Index stride = 1;
    offset_ = 0;
    for (int d = 0; d < Rank; ++d) {
      lower_[d] = lower[d];
      upper_[d] = upper[d] < lower[d] ? lower[d] - 1 : upper[d];
      stride_[d] = stride;
      offset_ -= lower_[d] * stride;
      stride *= upper_[d] - lower_[d] + 1;
    }
    try {
      data_.assign(static_cast<std::size_t>(stride), value);
    } catch (const std::exception&) {
      // bad_alloc, or length_error for more elements than a vector can hold: the elements
      // themselves are plain values whose copies do not throw.
      allocation_failure(name_, stride * static_cast<Index>(sizeof(T)));
    }
  }

  // Allocates 1..extent[d] in every dimension.
  void allocate1(const std::array<Index, Rank>& extent, const char* name = "array", T value = T()) {
    std::array<Index, Rank> lower;
    lower.fill(1);
    allocate(lower, extent, name, value);
  }

  // Changes the bounds to lower[d]..upper[d]; every element inside both the old and the new
  // bounds keeps its value, the others are set to `value`.
  void reallocate(const std::array<Index, Rank>& lower, const std::array<Index, Rank>& upper,
                  T value = T()) {
    FArray fresh;
    fresh.allocate(lower, upper, name_, value);
    std::array<Index, Rank> idx = lower_;
    for (std::size_t p = 0; p < data_.size(); ++p) {
      bool inside = true;
      Index q = fresh.offset_;
      for (int d = 0; d < Rank; ++d) {
        inside = inside && idx[d] >= fresh.lower_[d] && idx[d] <= fresh.upper_[d];
        q += idx[d] * fresh.stride_[d];
      }
      if (inside) fresh.data_[static_cast<std::size_t>(q)] = data_[p];
      for (int d = 0; d < Rank && ++idx[d] > upper_[d]; ++d) idx[d] = lower_[d];
    }
    *this = std::move(fresh);
  }

  void deallocate() {
    data_.clear();
    data_.shrink_to_fit();
    offset_ = 0;
    for (int d = 0; d < Rank; ++d) {
      lower_[d] = 1;
      upper_[d] = 0;
      stride_[d] = 0;
    }
  }

  bool allocated() const { return !data_.empty(); }
  Index size() const { return static_cast<Index>(data_.size()); }
  Index lower(int d) const { return lower_[d - 1]; }
  Index upper(int d) const { return upper_[d - 1]; }
  Index extent(int d) const { return upper_[d - 1] - lower_[d - 1] + 1; }
  const char* name() const { return name_; }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  void fill(const T& value) { std::fill(data_.begin(), data_.end(), value); }

  template <typename... I>
  T& operator()(I... index) {
    return data_[position(index...)];
  }
  template <typename... I>
  const T& operator()(I... index) const {
    return data_[position(index...)];
  }

  // Pointer to element (i, j, ...): the start of a column when the first index is the lower bound.
  template <typename... I>
  T* at(I... index) {
    return data_.data() + position(index...);
  }

 private:
  template <typename... I>
  std::size_t position(I... index) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    const Index idx[Rank] = {static_cast<Index>(index)...};
#ifdef ORVANE_CHECK_BOUNDS
    for (int d = 0; d < Rank; ++d)
      if (idx[d] < lower_[d] || idx[d] > upper_[d])
        bounds_failure(name_, Rank, idx, lower_.data(), upper_.data());
#endif
    Index p = offset_ + idx[0];
    for (int d = 1; d < Rank; ++d) p += idx[d] * stride_[d];
    return static_cast<std::size_t>(p);
  }

  std::vector<T> data_;
  std::array<Index, Rank> lower_{};
  std::array<Index, Rank> upper_{};
  std::array<Index, Rank> stride_{};
  Index offset_ = 0;
  const char* name_ = "array";
};

// A fixed-length one-dimensional table (per-level and per-region settings) with a lower bound,
// usable as a constant-initialised module variable.
template <typename T, int N, int Lower = 1>
class FixedArray {
 public:
  static constexpr int lower_bound = Lower;
  static constexpr int upper_bound = Lower + N - 1;

  constexpr FixedArray() : data_{} {}
  constexpr explicit FixedArray(const T& value) : data_{} {
    for (int i = 0; i < N; ++i) data_[i] = value;
  }

  T& operator()(int i) {
#ifdef ORVANE_CHECK_BOUNDS
    check(i);
#endif
    return data_[i - Lower];
  }
  const T& operator()(int i) const {
#ifdef ORVANE_CHECK_BOUNDS
    check(i);
#endif
    return data_[i - Lower];
  }
  void fill(const T& value) {
    for (auto& v : data_) v = value;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  static constexpr int size() { return N; }

 private:
  void check(int i) const {
    if (i < Lower || i > upper_bound) {
      const std::int64_t idx = i, lo = Lower, hi = upper_bound;
      bounds_failure("fixed table", 1, &idx, &lo, &hi);
    }
  }
  T data_[N];
};

}  // namespace orvane
