// A process with an OpenMP runtime: with CPURT_OPENMP=team, grids launched
// from its first thread run on that runtime's team, those launched from any
// other thread on the stand-in's own workers. At the default (`auto`), the
// first grids of a process whose workers have their cores, and with `off`
// every grid, run on the workers.
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "cpurt/testing.h"
#include "tests/support/device_buffer.h"

namespace {

using plimvard::test::DeviceBuffer;

constexpr unsigned int kParticipants = 4;
constexpr unsigned int kBlocks = 256;

unsigned long long thisThread() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

bool joinsTheTeam() {
  const char* asked = std::getenv("CPURT_OPENMP");
  return asked != nullptr && std::strcmp(asked, "team") == 0;
}

// The threads of the calling thread's team of `threads`, the calling thread
// included. The team's threads live on after the region, so no thread
// started later takes the identity of one of them.
std::set<unsigned long long> teamOfThisThread(unsigned int threads) {
  std::vector<unsigned long long> team(threads);
#pragma omp parallel num_threads(threads)
  team[omp_get_thread_num()] = thisThread();
  return {team.begin(), team.end()};
}

// The host thread that ran each block of a grid of kBlocks.
std::vector<unsigned long long> threadsOfBlocks() {
  DeviceBuffer recorded(kBlocks * sizeof(unsigned long long));
  auto* threads = reinterpret_cast<unsigned long long*>(recorded.data());
  void* args[] = {&threads};
  EXPECT_EQ(cudaLaunchKernel(cpurtFindKernel("recordHostThreadKernel"), dim3(kBlocks), dim3(32), args, 0, nullptr),
            cudaSuccess);
  EXPECT_EQ(cpurtLastLaunchBlocksRun(), kBlocks);
  std::vector<unsigned long long> ran(kBlocks);
  EXPECT_EQ(cudaMemcpy(ran.data(), threads, kBlocks * sizeof(unsigned long long), cudaMemcpyDeviceToHost),
            cudaSuccess);
  return ran;
}

class OpenMpTeamTest : public ::testing::Test {
 protected:
  void SetUp() override { cpurtSetWorkerCount(kParticipants); }
  void TearDown() override { cpurtSetWorkerCount(0); }
};

TEST_F(OpenMpTeamTest, GridsFromTheFirstThreadRunOnItsTeam) {
  std::set<unsigned long long> team = teamOfThisThread(kParticipants);
  // On the workers, the launching thread still runs blocks beside them.
  if (!joinsTheTeam()) team.erase(thisThread());
  for (const unsigned long long thread : threadsOfBlocks())
    ASSERT_EQ(team.count(thread), joinsTheTeam() ? 1u : 0u) << "a block ran on thread " << thread;
}

TEST_F(OpenMpTeamTest, GridsFromAnotherThreadRunOnTheOwnWorkers) {
  // Neither this thread's team nor one the runtime would start for the launcher.
  std::set<unsigned long long> teams = teamOfThisThread(kParticipants);
  std::vector<unsigned long long> ran;
  unsigned long long launcher = 0;
  std::thread([&] {
    launcher = thisThread();
    ran = threadsOfBlocks();
    const std::set<unsigned long long> launchersTeam = teamOfThisThread(kParticipants);
    teams.insert(launchersTeam.begin(), launchersTeam.end());
    teams.erase(launcher);
  }).join();
  for (const unsigned long long thread : ran) ASSERT_EQ(teams.count(thread), 0u) << "a block ran on thread " << thread;
  EXPECT_EQ(std::set<unsigned long long>(ran.begin(), ran.end()).count(launcher), 1u)
      << "the launching thread takes the first piece";
}

// Launched from inside the application's own region, the grid's team is
// the calling thread alone: it runs every block.
TEST_F(OpenMpTeamTest, AGridLaunchedInsideARegionRunsWhole) {
  std::vector<unsigned long long> ran;
  unsigned long long launcher = 0;
#pragma omp parallel num_threads(kParticipants)
  if (omp_get_thread_num() == 0) {
    launcher = thisThread();
    ran = threadsOfBlocks();
  }
  const std::set<unsigned long long> ranOn(ran.begin(), ran.end());
  if (joinsTheTeam()) {
    EXPECT_EQ(ranOn, std::set<unsigned long long>{launcher});
  }
  EXPECT_EQ(ran.size(), kBlocks);
}

}  // namespace
