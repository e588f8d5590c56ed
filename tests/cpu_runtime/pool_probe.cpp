// A fresh process for the pool-sizing tests: optionally narrows its own
// affinity mask (CPUs given as arguments), launches grids, and prints
// "PARTICIPANTS BLOCKS-RUN THREADS-OUTSIDE-THE-MASK".
#include <cuda_runtime.h>
#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpurt/testing.h"
#include "tests/support/colorspace_member_table.h"

namespace {

// Threads of this process allowed on a CPU outside `mask`.
int threadsOutside(const cpu_set_t& mask) {
  int outside = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    cpu_set_t allowed, beyond;
    if (sched_getaffinity(std::atoi(task->d_name), sizeof allowed, &allowed) != 0) continue;
    CPU_XOR(&beyond, &allowed, &mask);
    CPU_AND(&beyond, &beyond, &allowed);
    outside += CPU_COUNT(&beyond) != 0;
  }
  closedir(tasks);
  return outside;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int i = 1; i < argc; ++i) CPU_SET(std::atoi(argv[i]), &narrowed);
    if (sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) return 2;
  }
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 2;
  // The 1920x1080 conversion's grid with every thread out of bounds: the
  // pool hands out all its blocks and runs them, whatever its size.
  const void* kernel = cpurtFindKernel(plimvard::test::kExportedMember.name);
  const unsigned char* source = nullptr;
  unsigned char* destination = nullptr;
  int pitch = 0, width = 0, height = 0;
  void* args[] = {&source, &pitch, &destination, &pitch, &width, &height};
  unsigned long long ran = 0;
  for (int launch = 0; launch < 200; ++launch) {
    if (cudaLaunchKernel(kernel, dim3(30, 270), dim3(32, 2), args, 0, nullptr) != cudaSuccess) return 3;
    ran += cpurtLastLaunchBlocksRun();
  }
  std::printf("%u %llu %d\n", cpurtGetWorkerCount(), ran, threadsOutside(mask));
  return 0;
}
