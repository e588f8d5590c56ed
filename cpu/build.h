// The build of the CPU backend a unit is compiled as: the namespace of its
// block runners and rows, plimvard::cpu::PLIMVARD_CPU_BUILD. The build system
// compiles cpu/runners.cpp once per build (baseline, avx2, avx512), each for
// its own instruction set; any other unit is the baseline.
#ifndef PLIMVARD_CPU_BUILD_H
#define PLIMVARD_CPU_BUILD_H

#if !defined(PLIMVARD_CPU_BUILD)
#define PLIMVARD_CPU_BUILD baseline
#endif

#endif  // PLIMVARD_CPU_BUILD_H
