// The cheap probe of a row of threads. A body's index values are affine in
// the lane: lane i of the row holds base + stride * i. The probe follows them
// in that form, modulo 2^bits as the lanes' integer steps wrap, so that each
// bound test and each access of the whole row is decided from two values:
// its first and last lane. A step whose result has no such form, or whose
// meaning depends on the signed range (a comparison, a widening) where the
// lanes cross an end of it, leaves the value unknown; the row is then probed
// lane by lane (LanePass::Probe).
#ifndef CPURT_AFFINE_PROBE_H
#define CPURT_AFFINE_PROBE_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#ifdef __cplusplus

#include "cpurt/inlining.h"

#include <limits>
#include <type_traits>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cpurt {
// Named apart per instruction set as the lanes are (lanes.h): some of these
// functions return lanes without taking any.
inline namespace CPURT_LANE_SET {

// Lanes [0, last] of a row: lane i holds base + stride * i, modulo 2^bits.
template <class T>
struct Affine {
  using Element = T;
  using Bits = std::make_unsigned_t<T>;
  Bits base;
  Bits stride;
  unsigned int last;
  bool known;  // false: the lanes have no known affine form
};

template <class T>
struct IsAffine : std::false_type {};
template <class T>
struct IsAffine<Affine<T>> : std::true_type {};
template <class T>
constexpr bool kIsAffine = IsAffine<std::decay_t<T>>::value;

// The affine type of a step with one affine operand and otherwise scalars.
template <class A, class B>
using AffineOf = std::enable_if_t<(kIsAffine<A> && (kIsAffine<B> || std::is_arithmetic_v<B>)) ||
                                      (kIsAffine<B> && std::is_arithmetic_v<A>),
                                  std::decay_t<std::conditional_t<kIsAffine<A>, A, B>>>;

// A scalar is the same value in every lane, cast as a lane step casts it.
template <class L, class A>
CPURT_ALWAYS_INLINE inline L toAffine(const A& a) {
  if constexpr (kIsAffine<A>) return a;
  else return L{static_cast<typename L::Bits>(static_cast<typename L::Element>(a)), 0, 0, true};
}

template <class L>
CPURT_ALWAYS_INLINE inline L affineOf(typename L::Bits base, typename L::Bits stride, const L& x, const L& y,
                                      bool known) {
  return L{base, stride, x.last > y.last ? x.last : y.last, x.known && y.known && known};
}

template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L operator+(const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  return affineOf(x.base + y.base, x.stride + y.stride, x, y, true);
}
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L operator-(const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  return affineOf(x.base - y.base, x.stride - y.stride, x, y, true);
}
// (p + q i)(r + s i) = pr + (ps + qr) i + qs i^2: affine where qs vanishes.
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L operator*(const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  return affineOf(x.base * y.base, x.base * y.stride + x.stride * y.base, x, y, x.stride * y.stride == 0);
}
// Bitwise steps keep the form only where every lane holds the same value.
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L operator&(const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  return affineOf(x.base & y.base, typename L::Bits{0}, x, y, x.stride == 0 && y.stride == 0);
}
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L operator|(const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  return affineOf(x.base | y.base, typename L::Bits{0}, x, y, x.stride == 0 && y.stride == 0);
}
template <class T>
CPURT_ALWAYS_INLINE inline Affine<T> operator<<(const Affine<T>& a, int bits) {
  return affineOf(static_cast<typename Affine<T>::Bits>(a.base << bits),
                  static_cast<typename Affine<T>::Bits>(a.stride << bits), a, a, true);
}
template <class T>
CPURT_ALWAYS_INLINE inline Affine<T> operator>>(const Affine<T>& a, int bits) {
  return affineOf(static_cast<typename Affine<T>::Bits>(static_cast<T>(a.base) >> bits),
                  typename Affine<T>::Bits{0}, a, a, a.stride == 0);
}

// The lanes of a 32-bit value as integers, first + step * i up to final: so
// they are when final lies inside T's range, since every lane then lies
// between first and final and none has wrapped.
struct LinearLanes {
  int64_t first;
  int64_t step;
  int64_t final;
  bool known;
};
template <class T>
CPURT_ALWAYS_INLINE inline LinearLanes linearLanes(const Affine<T>& a) {
  static_assert(sizeof(T) == 4, "the lanes' values are followed in 64 bits");
  const int64_t first = static_cast<T>(a.base);
  const int64_t step = static_cast<int32_t>(a.stride);
  const int64_t final = first + step * a.last;
  return LinearLanes{first, step, final,
                     a.known && final >= std::numeric_limits<T>::min() && final <= std::numeric_limits<T>::max()};
}

// The result of a comparison of lanes: whether it holds in every lane, in any.
struct AffineMask {
  bool all;
  bool any;
  bool known;
};

// Both operands of a comparison over the lanes of the affine one.
template <class L, class A, class B>
CPURT_ALWAYS_INLINE inline std::pair<LinearLanes, LinearLanes> comparedLanes(const A& a, const B& b) {
  L x = toAffine<L>(a), y = toAffine<L>(b);
  x.last = y.last = x.last > y.last ? x.last : y.last;
  return {linearLanes(x), linearLanes(y)};
}

// x op y, lane by lane, is a threshold on the linear x - y: it holds in every
// lane when it holds at both ends, in none when at neither.
#define CPURT_AFFINE_COMPARISON(op)                                                          \
  template <class A, class B, class L = AffineOf<A, B>>                                      \
  CPURT_ALWAYS_INLINE inline AffineMask operator op(const A& a, const B& b) {                \
    const auto [x, y] = comparedLanes<L>(a, b);                                              \
    const bool first = x.first op y.first, final = x.final op y.final;                       \
    return AffineMask{first && final, first || final, x.known && y.known};                   \
  }
CPURT_AFFINE_COMPARISON(<)
CPURT_AFFINE_COMPARISON(>)
CPURT_AFFINE_COMPARISON(>=)
CPURT_AFFINE_COMPARISON(<=)
#undef CPURT_AFFINE_COMPARISON

// x != y: the linear x - y is zero in every lane, or in one at most.
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline AffineMask operator!=(const A& a, const B& b) {
  const auto [x, y] = comparedLanes<L>(a, b);
  const int64_t d = x.first - y.first, dn = x.final - y.final, slope = x.step - y.step;
  const bool someZero = slope == 0 ? d == 0 : -d % slope == 0 && ((d <= 0 && dn >= 0) || (d >= 0 && dn <= 0));
  const bool someNonzero = d != 0 || dn != 0;
  return AffineMask{!someZero, someNonzero, x.known && y.known};
}

CPURT_ALWAYS_INLINE inline AffineMask operator&(bool a, const AffineMask& m) {
  return AffineMask{a && m.all, a && m.any, m.known};
}

// m ? a : b in every lane: one of them where m is the same in every lane.
template <class A, class B, class L = AffineOf<A, B>>
CPURT_ALWAYS_INLINE inline L select(const AffineMask& m, const A& a, const B& b) {
  const L x = toAffine<L>(a), y = toAffine<L>(b);
  const L& picked = m.all ? x : y;
  return affineOf(picked.base, picked.stride, x, y, m.known && (m.all || !m.any));
}

// Lanes of the values the affine probe does not follow: what it loads, what
// is computed from that, and floating-point values. Nothing the probe
// decides depends on them, and being dead code they are compiled away.
constexpr int kOpaqueLanes = 8;

template <int N, class T>
CPURT_ALWAYS_INLINE inline Lane<T, N> firstLanes(const Affine<T>& a) {
  Lane<T, N> l;
  for (int i = 0; i < N; ++i) l.v[i] = static_cast<T>(a.base + a.stride * static_cast<typename Affine<T>::Bits>(i));
  return l;
}

// Conversions with the semantics of static_cast on each lane: the same bits
// modulo the narrower width, or a widening that is affine where the lanes run
// linearly.
template <class To, class T>
CPURT_ALWAYS_INLINE inline auto convert(const Affine<T>& a) {
  if constexpr (std::is_floating_point_v<To>) {
    return convert<To>(firstLanes<kOpaqueLanes>(a));
  } else {
    using Bits = std::make_unsigned_t<To>;
    if constexpr (sizeof(To) <= sizeof(T)) {
      return Affine<To>{static_cast<Bits>(a.base), static_cast<Bits>(a.stride), a.last, a.known};
    } else {
      const LinearLanes lanes = linearLanes(a);
      return Affine<To>{static_cast<Bits>(lanes.first), static_cast<Bits>(lanes.step), a.last, lanes.known};
    }
  }
}
CPURT_ALWAYS_INLINE inline Lane<float, kOpaqueLanes> __int2float_rn(const Affine<int>& a) {
  return convert<float>(a);
}

// A row of `count` consecutive threads probed at once, their index values
// affine. Its verdict is the one the lane-by-lane probe of the same threads
// gives, when every value it decided on is known().
class AffineProbe {
 public:
  using Int = Affine<int>;
  using Offset = Affine<int64_t>;
  // `firstX`: the global x index of lane 0, in the built-ins' unsigned arithmetic.
  AffineProbe(unsigned int firstX, unsigned int count, unsigned int y) : firstX_(firstX), count_(count), y_(y) {}

  CPURT_ALWAYS_INLINE Int globalX() const { return Int{firstX_, 1u, count_ - 1, true}; }
  CPURT_ALWAYS_INLINE int32_t globalY() const { return static_cast<int32_t>(y_); }

  CPURT_ALWAYS_INLINE bool active(const AffineMask& inside) const {
    known_ = known_ && inside.known;
    return found_.boundTest(inside.all, inside.any);
  }

  template <class Unit>
  CPURT_ALWAYS_INLINE LaneUnits<Unit, kOpaqueLanes> load(const uint8_t* base, const Offset& offset) const {
    probeUnits<Unit>(base, offset);
    return {};
  }
  template <class Unit, class A, class B>
  CPURT_ALWAYS_INLINE void storePair(uint8_t* base, const Offset& offset, const A&, const B&) const {
    probeUnits<Unit>(base, offset);
  }
  // A view's columns: only the view matters to the probe.
  template <class Texel>
  struct Columns {
    cudaTextureObject_t texture;
  };
  template <class Texel, class X>
  CPURT_ALWAYS_INLINE Columns<Texel> columns(cudaTextureObject_t texture, const X&) const {
    return {texture};
  }
  template <class Texel>
  CPURT_ALWAYS_INLINE LaneTexels<Texel, kOpaqueLanes> fetch(const Columns<Texel>& at, float) const {
    found_.fetch<Texel>(textureView(at.texture));
    return {};
  }

  bool known() const { return known_; }
  RowVerdict verdict() const { return found_.verdict(); }
  const LaneAccesses& accesses() const { return found_.accesses; }

 private:
  template <class Unit>
  CPURT_ALWAYS_INLINE void probeUnits(const uint8_t* base, const Offset& offset) const {
    known_ = known_ && offset.known;
    const auto first = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) + offset.base);
    found_.units<Unit>(base, first, offset.stride == sizeof(Unit), count_);
  }

  unsigned int firstX_;
  unsigned int count_;
  unsigned int y_;
  mutable bool known_ = true;
  mutable ProbeFindings found_;
};

}  // namespace CPURT_LANE_SET
}  // namespace cpurt

#pragma GCC diagnostic pop

#endif  // __cplusplus

#endif  // CPURT_AFFINE_PROBE_H
