// How the stand-in asks for inlining. A block runner with its kernel, lane
// steps and checks inlined into it is one very large function; under the
// sanitizers' instrumentation GCC then takes most of an hour for the
// colour-space module, so sanitizer builds leave inlining to the compiler.
#ifndef CPURT_INLINING_H
#define CPURT_INLINING_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CPURT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CPURT_SANITIZED 1
#endif
#endif

#if defined(CPURT_SANITIZED)
#define CPURT_ALWAYS_INLINE
#define CPURT_FLATTEN
#else
#define CPURT_ALWAYS_INLINE __attribute__((always_inline))
#define CPURT_FLATTEN __attribute__((flatten))
#endif

#endif  // CPURT_INLINING_H
