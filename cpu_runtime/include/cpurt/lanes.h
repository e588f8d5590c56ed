// Lane-wise execution of GPU threads: a row of consecutive threads of one
// block run at once, each thread's value in one lane of a vector. Kernel
// bodies are written over a "threads" type: one thread (cpurt::Thread, every
// access checked) or a row of lanes (cpurt::LaneRow). Every lane step gives
// the bits the same step gives one thread: single-precision steps rounded as
// written, integers wrapping in two's complement.
#ifndef CPURT_LANES_H
#define CPURT_LANES_H

#ifndef CPURT_RUNTIME_API_H
#error "include <cuda_runtime.h> instead of this file"
#endif

#ifdef __cplusplus

#include "cpurt/inlining.h"
#include <string.h>

#include <type_traits>
#include <utility>

// Lane vectors are passed only between inlined functions; their ABI never matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Except where sanitizers leave those functions out of line (inlining.h): a
// vector is then passed in registers or in memory as the unit's instruction
// set decides, and units built for several sets would share one copy of each
// function. The lane types are named apart per set, so that every function
// a lane value passes through is too.
#if defined(__AVX512F__)
#define CPURT_LANE_SET avx512
#elif defined(__AVX2__)
#define CPURT_LANE_SET avx2
#else
#define CPURT_LANE_SET baseline
#endif

namespace cpurt {
inline namespace CPURT_LANE_SET {

template <class T, int N>
struct Lane {
  using Element = T;
  static constexpr int kLanes = N;
  typedef T Vector __attribute__((vector_size(sizeof(T) * N)));
  Vector v;
  Lane() = default;
  // Every lane the same value, bit for bit: a float is broadcast as its
  // bits, since adding it to a zero vector would turn -0.0 into +0.0.
  CPURT_ALWAYS_INLINE Lane(T scalar) {
    if constexpr (std::is_floating_point_v<T>) {
      using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
      typedef Bits BitVector __attribute__((vector_size(sizeof(T) * N)));
      Bits bits;
      memcpy(&bits, &scalar, sizeof(bits));
      v = reinterpret_cast<Vector>(BitVector{} + bits);
    } else {
      v = Vector{} + scalar;
    }
  }
  CPURT_ALWAYS_INLINE T operator[](int i) const { return v[i]; }
};

// The result of a lane comparison: all bits set in a lane where it holds.
template <int N>
struct Mask {
  typedef int Vector __attribute__((vector_size(sizeof(int) * N)));
  Vector v;
};

// A lane value from its vector.
template <class L, class V>
CPURT_ALWAYS_INLINE inline L withLanes(const V& lanes) {
  L l;
  l.v = lanes;
  return l;
}

// Lane vectors wider than a machine register are compiled piece by piece,
// but comparisons and reductions of them lane by lane; these work on pieces
// of eight lanes instead.
constexpr int kPieceLanes = 8;
template <class E, int N>
struct Piece {
  static constexpr int kLanes = N < kPieceLanes ? N : kPieceLanes;
  typedef E Vector __attribute__((vector_size(sizeof(E) * kLanes)));
};
template <class E, int N, class V>
CPURT_ALWAYS_INLINE inline typename Piece<E, N>::Vector pieceOf(const V& lanes, int first) {
  if constexpr (Piece<E, N>::kLanes == N) return lanes;
  typename Piece<E, N>::Vector piece;
  memcpy(&piece, reinterpret_cast<const char*>(&lanes) + first * sizeof(E), sizeof(piece));
  return piece;
}
// The K lanes of a piece combined with `f`, halves with halves.
template <class E, int K, class V, class F, size_t... I>
CPURT_ALWAYS_INLINE inline E foldPiece(const V& v, F f, std::index_sequence<I...>) {
  if constexpr (K == 1) {
    return v[0];
  } else {
    const auto half = f(__builtin_shufflevector(v, v, I...), __builtin_shufflevector(v, v, (I + K / 2)...));
    return foldPiece<E, K / 2>(half, f, std::make_index_sequence<K / 4>{});
  }
}
// The lanes of v combined with `f`, first piece by piece, then within the piece.
template <class E, int N, class V, class F>
CPURT_ALWAYS_INLINE inline E reduceLanes(const V& v, F f) {
  constexpr int K = Piece<E, N>::kLanes;
  typename Piece<E, N>::Vector acc = pieceOf<E, N>(v, 0);
  for (int i = K; i < N; i += K) acc = f(acc, pieceOf<E, N>(v, i));
  return foldPiece<E, K>(acc, f, std::make_index_sequence<K / 2>{});
}

template <class T>
struct IsLane : std::false_type {};
template <class T, int N>
struct IsLane<Lane<T, N>> : std::true_type {};
template <class T>
constexpr bool kIsLane = IsLane<std::decay_t<T>>::value;

// The lane type of a step with one lane operand and otherwise scalars.
template <class A, class B>
using LaneOf = std::enable_if_t<kIsLane<A> || kIsLane<B>, std::decay_t<std::conditional_t<kIsLane<A>, A, B>>>;

// The lanes of a lane value, or a scalar in every lane, as a vector: a value
// the compiler keeps in registers, where a copy of the lane object would go
// through memory.
template <class L, class A>
CPURT_ALWAYS_INLINE inline typename L::Vector vectorOf(const A& a) {
  if constexpr (kIsLane<A>) return a.v;
  else return L(static_cast<typename L::Element>(a)).v;
}

template <class L, class U = std::make_unsigned_t<typename L::Element>>
using UnsignedVector = typename Lane<U, L::kLanes>::Vector;

// Integer steps: on the unsigned bits, so that signed lanes wrap as the
// device's instructions do instead of overflowing.
#define CPURT_LANE_INTEGER_OPERATOR(op)                                                          \
  template <class A, class B, class L = LaneOf<A, B>,                                          \
            class = std::enable_if_t<std::is_integral_v<typename L::Element>>>                  \
  CPURT_ALWAYS_INLINE inline L operator op(const A& a, const B& b) {                 \
    using U = UnsignedVector<L>;                                                                \
    return withLanes<L>(reinterpret_cast<typename L::Vector>(reinterpret_cast<U>(vectorOf<L>(a)) op        \
                                                  reinterpret_cast<U>(vectorOf<L>(b))));        \
  }
CPURT_LANE_INTEGER_OPERATOR(+)
CPURT_LANE_INTEGER_OPERATOR(-)
CPURT_LANE_INTEGER_OPERATOR(*)
CPURT_LANE_INTEGER_OPERATOR(&)
CPURT_LANE_INTEGER_OPERATOR(|)
#undef CPURT_LANE_INTEGER_OPERATOR

template <class T, int N, class = std::enable_if_t<std::is_integral_v<T>>>
CPURT_ALWAYS_INLINE inline Lane<T, N> operator<<(const Lane<T, N>& a, int bits) {
  using U = UnsignedVector<Lane<T, N>>;
  return withLanes<Lane<T, N>>(reinterpret_cast<typename Lane<T, N>::Vector>(reinterpret_cast<U>(a.v) << bits));
}
// Lanes times a scalar: a power of two as a shift, the same bits, since a
// 64-bit lane product has no instruction below AVX-512.
template <class T, int N, class S, class = std::enable_if_t<std::is_integral_v<T> && std::is_integral_v<S>>>
CPURT_ALWAYS_INLINE inline Lane<T, N> operator*(const Lane<T, N>& a, S scalar) {
  using U = std::make_unsigned_t<T>;
  const U factor = static_cast<U>(static_cast<T>(scalar));
  if (factor != 0 && (factor & (factor - 1)) == 0) return a << __builtin_ctzll(factor);
  return withLanes<Lane<T, N>>(reinterpret_cast<typename Lane<T, N>::Vector>(
      reinterpret_cast<UnsignedVector<Lane<T, N>>>(a.v) * factor));
}
template <class T, int N, class = std::enable_if_t<std::is_integral_v<T>>>
CPURT_ALWAYS_INLINE inline Lane<T, N> operator>>(const Lane<T, N>& a, int bits) {
  return withLanes<Lane<T, N>>(a.v >> bits);
}

// Comparisons of 32-bit lanes.
#define CPURT_LANE_COMPARISON(op)                                                                          \
  template <class A, class B, class L = LaneOf<A, B>, class = std::enable_if_t<sizeof(typename L::Element) == 4>> \
  CPURT_ALWAYS_INLINE inline Mask<L::kLanes> operator op(const A& a, const B& b) {              \
    using E = typename L::Element;                                                                         \
    constexpr int N = L::kLanes;                                                                           \
    using Bits = typename Piece<int, N>::Vector;                                                           \
    const typename L::Vector x = vectorOf<L>(a), y = vectorOf<L>(b);                                       \
    if constexpr (Piece<E, N>::kLanes == N) return Mask<N>{reinterpret_cast<Bits>(x op y)};                \
    Mask<N> m;                                                                                             \
    for (int i = 0; i < N; i += Piece<E, N>::kLanes) {                                                     \
      const Bits piece = reinterpret_cast<Bits>(pieceOf<E, N>(x, i) op pieceOf<E, N>(y, i));                \
      memcpy(reinterpret_cast<char*>(&m.v) + i * sizeof(int), &piece, sizeof(piece));                     \
    }                                                                                                      \
    return m;                                                                                              \
  }
CPURT_LANE_COMPARISON(<)
CPURT_LANE_COMPARISON(>)
CPURT_LANE_COMPARISON(>=)
CPURT_LANE_COMPARISON(<=)
CPURT_LANE_COMPARISON(!=)
#undef CPURT_LANE_COMPARISON

template <int N>
CPURT_ALWAYS_INLINE inline Mask<N> operator&(bool a, const Mask<N>& b) {
  return Mask<N>{a ? b.v : typename Mask<N>::Vector{}};
}

template <int N>
CPURT_ALWAYS_INLINE inline bool allLanes(const Mask<N>& m) {
  return reduceLanes<int, N>(m.v, [](auto a, auto b) { return a & b; }) != 0;
}
template <int N>
CPURT_ALWAYS_INLINE inline bool anyLane(const Mask<N>& m) {
  return reduceLanes<int, N>(m.v, [](auto a, auto b) { return a | b; }) != 0;
}

// m ? a : b in every lane, as bits: no branch, NaN lanes kept as they are.
template <int N, class A, class B, class L = LaneOf<A, B>, class = std::enable_if_t<sizeof(typename L::Element) == 4>>
CPURT_ALWAYS_INLINE inline L select(const Mask<N>& m, const A& a, const B& b) {
  using Bits = typename Mask<N>::Vector;
  const Bits x = reinterpret_cast<Bits>(vectorOf<L>(a)), y = reinterpret_cast<Bits>(vectorOf<L>(b));
  return withLanes<L>(reinterpret_cast<typename L::Vector>((x & m.v) | (y & ~m.v)));
}

// Lane conversions with the semantics of static_cast on each lane.
template <class To, class T, int N>
CPURT_ALWAYS_INLINE inline Lane<To, N> convert(const Lane<T, N>& a) {
  return withLanes<Lane<To, N>>(__builtin_convertvector(a.v, typename Lane<To, N>::Vector));
}

// The device's single-precision steps on lanes.
template <class A, class B, class L = LaneOf<A, B>>
CPURT_ALWAYS_INLINE inline L __fmul_rn(const A& a, const B& b) {
  return withLanes<L>(vectorOf<L>(a) * vectorOf<L>(b));
}
template <class A, class B, class L = LaneOf<A, B>>
CPURT_ALWAYS_INLINE inline L __fadd_rn(const A& a, const B& b) {
  return withLanes<L>(vectorOf<L>(a) + vectorOf<L>(b));
}
template <class A, class B, class C, class L = LaneOf<LaneOf<A, B>, C>>
CPURT_ALWAYS_INLINE inline L __fmaf_rn(const A& a, const B& b, const C& c) {
  const typename L::Vector x = vectorOf<L>(a), y = vectorOf<L>(b), z = vectorOf<L>(c);
  L r;
  for (int i = 0; i < L::kLanes; ++i) r.v[i] = ::__fmaf_rn(x[i], y[i], z[i]);
  return r;
}
template <int N>
CPURT_ALWAYS_INLINE inline Lane<float, N> __int2float_rn(const Lane<int, N>& a) {
  return convert<float>(a);
}
// Two exact halves, one rounding in the sum: the correctly rounded value.
template <int N>
CPURT_ALWAYS_INLINE inline Lane<float, N> __uint2float_rn(const Lane<unsigned int, N>& a) {
  const Lane<float, N> high = convert<float>(convert<int>(a >> 16));
  const Lane<float, N> low = convert<float>(convert<int>(a & 0xFFFFu));
  return __fadd_rn(__fmul_rn(high, 65536.0f), low);
}
// Truncation toward zero, saturating, NaN to 0, as the scalar step.
template <int N>
CPURT_ALWAYS_INLINE inline Lane<unsigned int, N> __float2uint_rz(const Lane<float, N>& f) {
  const Lane<float, N> positive = select(f > 0.0f, f, 0.0f);
  const Mask<N> high = positive >= 2147483648.0f;
  const Lane<unsigned int, N> low =
      convert<unsigned int>(convert<int>(select(high, __fadd_rn(positive, -2147483648.0f), positive)));
  const Lane<unsigned int, N> value = select(high, low | 0x80000000u, low);
  return select(positive >= 4294967296.0f, 0xFFFFFFFFu, value);
}
template <int N>
CPURT_ALWAYS_INLINE inline Lane<int, N> __float2int_rz(const Lane<float, N>& f) {
  const Lane<float, N> inRange = select(f >= 2147483648.0f, 0.0f, select(f > -2147483648.0f, f, 0.0f));
  Lane<int, N> n = convert<int>(select(f != f, 0.0f, inRange));
  n = select(f >= 2147483648.0f, 0x7FFFFFFF, n);
  return select(f <= -2147483648.0f, -0x7FFFFFFF - 1, n);
}
// floorf in vector steps: below 2^23 in magnitude the truncation, one less
// where it rose, with the sign of f (so -0.0 and -0.5 give -0.0 and -1.0);
// every other value is integral, infinite or NaN and is its own floor (f + 0
// quiets a signalling NaN, as floorf does).
template <int N>
CPURT_ALWAYS_INLINE inline Lane<float, N> floorf(const Lane<float, N>& f) {
  using Bits = typename Mask<N>::Vector;
  const Mask<N> small{(f < 8388608.0f).v & (f > -8388608.0f).v};
  const Lane<float, N> inRange = select(small, f, 0.0f);
  const Lane<float, N> truncated = convert<float>(convert<int>(inRange));
  const Lane<float, N> down = __fadd_rn(truncated, select(truncated > inRange, Lane<float, N>(-1.0f), 0.0f));
  const Bits sign = reinterpret_cast<Bits>(f.v) & (-0x7FFFFFFF - 1);
  const Lane<float, N> floor =
      withLanes<Lane<float, N>>(reinterpret_cast<typename Lane<float, N>::Vector>(reinterpret_cast<Bits>(down.v) | sign));
  return select(small, floor, __fadd_rn(f, 0.0f));
}


// A unit of two samples or words, as lanes: .x and .y of every thread's
// unit. Samples narrower than 32 bits are widened to int lanes, as the
// scalar code's arithmetic promotes them.
template <class E>
using LaneElement = std::conditional_t<(sizeof(E) < 4), int, E>;
template <class Unit, int N>
struct LaneUnits {
  using Element = decltype(Unit::x);
  Lane<LaneElement<Element>, N> x, y;
};
// A unit of at most eight bytes as one unsigned word.
template <class Unit>
using UnitWord = std::conditional_t<sizeof(Unit) == 2, uint16_t, std::conditional_t<sizeof(Unit) == 4, uint32_t, uint64_t>>;
// What a fetch of one texel per lane gives.
template <class Texel, int N>
using LaneTexels = std::conditional_t<std::is_arithmetic_v<Texel>, Lane<LaneElement<Texel>, N>, LaneUnits<Texel, N>>;

// One GPU thread, as the checked path runs it: indices from the block
// runner, every access tested for alignment and for lying in the live
// allocation of its base pointer. A failed test is a device fault, and the
// access is skipped.
struct Thread {
  using Int = int32_t;
  CPURT_ALWAYS_INLINE int32_t globalX() const {
    return static_cast<int32_t>(blockDim.x * blockIdx.x + threadIdx.x);
  }
  CPURT_ALWAYS_INLINE int32_t globalY() const {
    return static_cast<int32_t>(blockDim.y * blockIdx.y + threadIdx.y);
  }
  CPURT_ALWAYS_INLINE bool active(bool inside) const { return inside; }

  template <class Unit>
  CPURT_ALWAYS_INLINE static bool accessible(const uint8_t* base, const void* address) {
    if (reinterpret_cast<uintptr_t>(address) % alignof(Unit) != 0) {
      cpurtDeviceFault(cudaErrorMisalignedAddress);
      return false;
    }
    if (!deviceAccessible(base, address, sizeof(Unit))) {
      cpurtDeviceFault(cudaErrorIllegalAddress);
      return false;
    }
    return true;
  }
  template <class Unit>
  CPURT_ALWAYS_INLINE Unit load(const uint8_t* base, int64_t offset) const {
    Unit value{};
    if (accessible<Unit>(base, base + offset)) memcpy(&value, base + offset, sizeof(Unit));
    return value;
  }
  template <class Unit>
  CPURT_ALWAYS_INLINE void store(uint8_t* base, int64_t offset, Unit value) const {
    if (accessible<Unit>(base, base + offset)) memcpy(base + offset, &value, sizeof(Unit));
  }
  template <class Unit, class A, class B>
  CPURT_ALWAYS_INLINE void storePair(uint8_t* base, int64_t offset, A first, B second) const {
    using E = decltype(Unit::x);
    store(base, offset, Unit{static_cast<E>(first), static_cast<E>(second)});
  }
  template <class Texel>
  struct Columns {
    cudaTextureObject_t texture;
    float x;
  };
  template <class Texel>
  CPURT_ALWAYS_INLINE Columns<Texel> columns(cudaTextureObject_t texture, float x) const {
    return Columns<Texel>{texture, x};
  }
  template <class Texel>
  CPURT_ALWAYS_INLINE Texel fetch(const Columns<Texel>& at, float y) const {
    return tex2D<Texel>(at.texture, at.x, y);
  }
};

// The two passes over a row of lanes: the probe computes every address and
// tests it, and the bound test, but touches no memory (what it computes from
// loaded values is dead code); the run then does the accesses unchecked.
enum class LanePass { Probe, Run };
// What the probe found for its row of threads.
enum class RowVerdict {
  Lanes,  // every thread passes the bound test; every access is one aligned,
          // contiguous range inside the live allocation of its base pointer
          // (any one, for a base in none), or a fetch of a view wholly
          // inside one
  Skip,   // no thread passes the bound test, and none accesses memory before it
  Scalar  // anything else: the checked path, thread by thread
};

// Where lane 0's unit of each of a row's first accesses lies, in the order
// the body makes them, and the size of its units: what a kernel's
// hand-written rows need to know of a row the probe cleared, each access
// being one range from there.
constexpr int kRecordedAccesses = 9;  // the most a body makes: three loads, six stores
struct LaneAccesses {
  uint8_t* lane0[kRecordedAccesses];
  unsigned int unitBytes[kRecordedAccesses];
  int count;  // only the first `count` (at most kRecordedAccesses) entries are set
  // Writes the accesses of the threads `threads` on from these to `next`.
  void advanceInto(LaneAccesses& next, unsigned int threads) const {
    next.count = count;
    // In address arithmetic: a row that does not run may hold any address.
    for (int k = 0; k < count && k < kRecordedAccesses; ++k) {
      next.lane0[k] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(lane0[k]) +
                                                 static_cast<uintptr_t>(threads) * unitBytes[k]);
      next.unitBytes[k] = unitBytes[k];
    }
  }
};

// What a probe finds as a body runs over its row, and its verdict.
struct ProbeFindings {
  bool passed = true;
  bool accessed = false;
  bool skipped = false;

  // The row's bound test, holding in all or any of its threads: whether they go on.
  CPURT_ALWAYS_INLINE bool boundTest(bool all, bool any) {
    if (all) return true;
    if (any || accessed) passed = false;
    else skipped = true;
    return false;
  }
  // Only the count is set: zeroing every entry for each row probed would cost
  // more than the probe's own stores.
  ProbeFindings() { accesses.count = 0; }
  LaneAccesses accesses;

  // `count` units from `first`, one after the other where `contiguous`, of
  // an access through pointer `base`.
  template <class Unit>
  CPURT_ALWAYS_INLINE void units(const uint8_t* base, const uint8_t* first, bool contiguous, unsigned int count) {
    if (accesses.count < kRecordedAccesses) {
      accesses.lane0[accesses.count] = const_cast<uint8_t*>(first);
      accesses.unitBytes[accesses.count] = sizeof(Unit);
    }
    ++accesses.count;
    accessed = true;
    passed = passed && contiguous && reinterpret_cast<uintptr_t>(first) % alignof(Unit) == 0 &&
             deviceAccessible(base, first, count * sizeof(Unit));
  }
  template <class Texel>
  CPURT_ALWAYS_INLINE void fetch(const CachedView* cached) {
    accessed = true;
    passed = passed && cached != nullptr && cached->view.texelBytes == static_cast<int>(sizeof(Texel)) &&
             cached->inside;
  }
  RowVerdict verdict() const {
    if (skipped) return RowVerdict::Skip;
    return passed ? RowVerdict::Lanes : RowVerdict::Scalar;
  }
};

template <class T, int N, size_t... I>
CPURT_ALWAYS_INLINE inline Lane<T, N> laneNumbers(std::index_sequence<I...>) {
  return withLanes<Lane<T, N>>(typename Lane<T, N>::Vector{static_cast<T>(I)...});
}
template <class T, int N>
CPURT_ALWAYS_INLINE inline Lane<T, N> laneNumbers() {
  return laneNumbers<T, N>(std::make_index_sequence<N>{});
}

// clampTexel on every lane.
template <int N>
CPURT_ALWAYS_INLINE inline Lane<int, N> clampTexels(const Lane<float, N>& x, long long size) {
  const Lane<float, N> low = select(x >= 0.0f, x, 0.0f);
  const Mask<N> beyond = low >= static_cast<float>(size);
  return select(beyond, static_cast<int>(size - 1), convert<int>(select(beyond, 0.0f, low)));
}

// The texels at byte `offsets` (each below 8 N) from `window`: the 32-bit
// words that hold them, picked from two vectors of N words, shifted down.
template <class Texel, int N>
CPURT_ALWAYS_INLINE inline LaneTexels<Texel, N> texelsInWindow(const unsigned char* window,
                                                               const Lane<unsigned int, N>& offsets) {
  using Words = typename Lane<unsigned int, N>::Vector;
  Words low, high;
  memcpy(&low, window, sizeof(low));
  memcpy(&high, window + sizeof(low), sizeof(high));
  const Words index = offsets.v >> 2;
#if defined(__clang__)
  Words words;
  for (int i = 0; i < N; ++i) words[i] = index[i] < N ? low[index[i]] : high[index[i] - N];
#else
  const Words words = __builtin_shuffle(low, high, index);
#endif
  const Lane<unsigned int, N> texels = withLanes<Lane<unsigned int, N>>(words >> ((offsets.v & 3u) << 3));
  LaneTexels<Texel, N> out;
  if constexpr (std::is_arithmetic_v<Texel>) {
    out = convert<int>(texels & 0xFFu);
  } else {
    out.x = convert<int>(texels & 0xFFu);
    out.y = convert<int>((texels >> 8) & 0xFFu);
  }
  return out;
}

// Whether windows pay: their permutation and shifts are one AVX2 instruction
// each, but lane by lane without AVX2, where loading each texel costs less.
// Known where the code is compiled: each build of a runner is compiled for
// its own instruction set.
#if defined(__AVX2__)
constexpr bool kWindowGathers = true;
#else
constexpr bool kWindowGathers = false;
#endif

// The texels of one row at `columns`, each loaded on its own.
template <class Texel, int N>
CPURT_ALWAYS_INLINE inline LaneTexels<Texel, N> texelsOneByOne(const unsigned char* row, const Lane<int, N>& columns) {
  LaneTexels<Texel, N> texels;
  for (int i = 0; i < N; ++i) {
    const unsigned char* texel = row + static_cast<long long>(columns.v[i]) * static_cast<long long>(sizeof(Texel));
    if constexpr (std::is_arithmetic_v<Texel>) {
      texels.v[i] = *texel;
    } else {
      texels.x.v[i] = texel[0];
      texels.y.v[i] = texel[1];
    }
  }
  return texels;
}

template <int N, LanePass Pass>
class LaneRow {
 public:
  using Int = Lane<int, N>;
  using Offset = Lane<int64_t, N>;
  // Nearest-neighbour columns of neighbouring threads lie close together:
  // their texels are gathered from one window of two vectors of N words.
  static constexpr long long kWindowBytes = 8 * N;
  // `firstX`: the global x index of lane 0, in the built-ins' unsigned arithmetic.
  CPURT_ALWAYS_INLINE LaneRow(unsigned int firstX, unsigned int y) : firstX_(firstX), y_(y) {}

  CPURT_ALWAYS_INLINE Int globalX() const {
    return convert<int>(Lane<unsigned int, N>(firstX_) + laneNumbers<unsigned int, N>());
  }
  CPURT_ALWAYS_INLINE int32_t globalY() const { return static_cast<int32_t>(y_); }

  CPURT_ALWAYS_INLINE bool active(const Mask<N>& inside) const {
    if constexpr (Pass == LanePass::Run) {
      return true;
    } else {
      return found_.boundTest(allLanes(inside), anyLane(inside));
    }
  }

  template <class Unit>
  CPURT_ALWAYS_INLINE LaneUnits<Unit, N> load(const uint8_t* base, const Offset& offset) const {
    LaneUnits<Unit, N> units{};
    if constexpr (Pass == LanePass::Probe) {
      probeUnits<Unit>(base, offset);
    } else if constexpr (sizeof(Unit) <= sizeof(uint64_t)) {
      // Each unit as one little-endian word: .x its low half, .y its high half.
      using E = decltype(Unit::x);
      using W = UnitWord<Unit>;
      Lane<W, N> words;
      memcpy(&words.v, address(base, offset), sizeof(words.v));
      constexpr W low = static_cast<E>(~E{0});
      units.x = convert<LaneElement<E>>(words & low);
      units.y = convert<LaneElement<E>>(words >> (8 * static_cast<int>(sizeof(E))));
    } else {
      using E = decltype(Unit::x);
      typedef E Raw __attribute__((vector_size(sizeof(E) * 2 * N)));
      Raw raw;
      memcpy(&raw, address(base, offset), sizeof(raw));
      units.x = convert<LaneElement<E>>(withLanes<Lane<E, N>>(pick<0>(raw, std::make_index_sequence<N>{})));
      units.y = convert<LaneElement<E>>(withLanes<Lane<E, N>>(pick<1>(raw, std::make_index_sequence<N>{})));
    }
    return units;
  }

  template <class Unit, class A, class B>
  CPURT_ALWAYS_INLINE void storePair(uint8_t* base, const Offset& offset, const A& first,
                                                const B& second) const {
    if constexpr (Pass == LanePass::Probe) {
      probeUnits<Unit>(base, offset);
    } else if constexpr (sizeof(Unit) <= sizeof(uint64_t)) {
      // Both halves truncated to the element, as the one-thread store does.
      using E = decltype(Unit::x);
      using W = UnitWord<Unit>;
      constexpr W low = static_cast<E>(~E{0});
      const Lane<W, N> words =
          (convert<W>(first) & low) | ((convert<W>(second) & low) << (8 * static_cast<int>(sizeof(E))));
      memcpy(const_cast<uint8_t*>(address(base, offset)), &words.v, sizeof(words.v));
    } else {
      using E = decltype(Unit::x);
      const auto raw = interleave(convert<E>(first).v, convert<E>(second).v, std::make_index_sequence<2 * N>{});
      memcpy(const_cast<uint8_t*>(address(base, offset)), &raw, sizeof(raw));
    }
  }

  // Columns x of a view, clamped to it. The run resolves the view and what
  // the gather needs once, for the fetches from every row and frame.
  template <class Texel>
  struct Columns {
    cudaTextureObject_t texture;
    const unsigned char* base;
    long long pitch, rows;
    float rowLimit;            // rows in single precision
    const unsigned char* end;  // of the view's last texel
    Int column;
    Lane<unsigned int, N> offset;  // bytes from lane 0's texel
    bool inWindow;                 // every offset within a window of kWindowBytes
  };
  template <class Texel>
  CPURT_ALWAYS_INLINE Columns<Texel> columns(cudaTextureObject_t texture, const Lane<float, N>& x) const {
    Columns<Texel> at;
    at.texture = texture;
    if constexpr (Pass == LanePass::Run) {
      const CachedView& cached = *textureView(texture);
      at.base = cached.view.base;
      at.pitch = cached.view.pitch;
      at.rows = cached.view.height;
      at.rowLimit = static_cast<float>(at.rows);
      at.end = cached.end;
      at.column = clampTexels(x, cached.view.width);
      at.offset = convert<unsigned int>((at.column - at.column.v[0]) * static_cast<int>(sizeof(Texel)));
      at.inWindow = kWindowGathers && allLanes(at.offset <= kWindowBytes - sizeof(Texel));
    }
    return at;
  }

  // Point-sampled fetches at the columns, of one row y clamped to the view.
  template <class Texel>
  CPURT_ALWAYS_INLINE LaneTexels<Texel, N> fetch(const Columns<Texel>& at, float y) const {
    if constexpr (Pass == LanePass::Probe) {
      found_.fetch<Texel>(textureView(at.texture));
      return LaneTexels<Texel, N>{};
    } else {
      const unsigned char* row = at.base + clampTexel(y, at.rows, at.rowLimit) * at.pitch;
      const unsigned char* window = row + static_cast<long long>(at.column.v[0]) * static_cast<long long>(sizeof(Texel));
      if (at.inWindow && at.end - window >= kWindowBytes) return texelsInWindow<Texel>(window, at.offset);
      return texelsOneByOne<Texel>(row, at.column);
    }
  }

  RowVerdict verdict() const { return found_.verdict(); }
  const LaneAccesses& accesses() const { return found_.accesses; }

 private:
  CPURT_ALWAYS_INLINE static const uint8_t* address(const uint8_t* base, const Offset& offset) {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                            static_cast<unsigned long long>(offset.v[0]));
  }
  // The lanes' units lie one after the other from lane 0's, aligned, inside
  // the allocation of the base.
  template <class Unit>
  CPURT_ALWAYS_INLINE void probeUnits(const uint8_t* base, const Offset& offset) const {
    const Offset expected = Offset(offset.v[0]) + laneNumbers<int64_t, N>() * static_cast<int64_t>(sizeof(Unit));
    const int64_t differences =
        reduceLanes<int64_t, N>(offset.v ^ expected.v, [](auto a, auto b) { return a | b; });
    found_.units<Unit>(base, address(base, offset), differences == 0, N);
  }
  // Element Parity, Parity + 2, ... of 2N: the .x or the .y of every unit.
  template <size_t Parity, class V, size_t... I>
  CPURT_ALWAYS_INLINE static auto pick(const V& raw, std::index_sequence<I...>) {
    return __builtin_shufflevector(raw, raw, (2 * I + Parity)...);
  }
  template <class V, size_t... I>
  CPURT_ALWAYS_INLINE static auto interleave(const V& a, const V& b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, (I / 2 + (I % 2) * N)...);
  }

  unsigned int firstX_;
  unsigned int y_;
  mutable ProbeFindings found_;
};

}  // namespace CPURT_LANE_SET
}  // namespace cpurt

#pragma GCC diagnostic pop

#endif  // __cplusplus

#endif  // CPURT_LANES_H
