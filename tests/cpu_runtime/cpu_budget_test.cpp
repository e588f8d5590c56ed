// How many threads the worker pool starts, from the affinity mask, the
// cgroup CPU quota and the environment, and how it reads each of them.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_runtime/src/cpu_budget.h"

namespace cpurt {
namespace {

namespace fs = std::filesystem;

// A tree that stands for / as the quota reader sees it.
class FixtureRoot {
 public:
  // mkdtemp replaces the X characters in place and returns a pointer into the same string, so the
  // pattern must be a writable local that lives until root_ is assigned.
  FixtureRoot() {
    std::string pattern = (fs::temp_directory_path() / "cpu-budget-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~FixtureRoot() { fs::remove_all(root_); }
  // Paths are given as the reader sees them, starting with a slash. That slash is cut off because
  // joining an absolute path to root_ would discard root_ and name the real file. The temporary
  // stream closes at the end of the statement, so the text is on disk before the reader runs.
  void write(const std::string& path, const std::string& text) const {
    fs::create_directories((root_ / path.substr(1)).parent_path());
    std::ofstream(root_ / path.substr(1)) << text;
  }
  void makeDirectory(const std::string& path) const { fs::create_directories(root_ / path.substr(1)); }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

// Field four is the mounted root within the hierarchy and field five the mount point. The
// filesystem type follows the lone dash.
const std::string kV2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The memory hierarchy comes first, so taking the first cgroup line would be wrong. The cpu line
// also carries an optional `shared:9` field before the dash, which shifts the positions after it.
const std::string kV1Mounts =
    "25 20 0:22 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "26 20 0:23 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
// Mount point plus the path from the cgroup table: /sys/fs/cgroup and /app.slice/job.
const std::string kV2Job = "/sys/fs/cgroup/app.slice/job";
const std::string kV1Job = "/sys/fs/cgroup/cpu,cpuacct/docker/abc";

// One fixture tree and the limit expected from it. No value in `cpus` means that no quota applies,
// which differs from a quota of one CPU.
struct QuotaCase {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique in
  // the table.
  const char* name;
  std::string mountinfo;
  std::string cgroup;
  std::vector<std::pair<std::string, std::string>> files;  // path, first line
  std::optional<unsigned int> cpus;
};

std::vector<QuotaCase> quotaCases() {
  // The v1 text also lists memory first, so the reader has to find the line that names the cpu
  // controller.
  const std::string v2Cgroup = "0::/app.slice/job\n", v1Cgroup = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n";
  const auto v1 = [&](const char* quota, const char* period) {
    return std::vector<std::pair<std::string, std::string>>{{kV1Job + "/cpu.cfs_quota_us", quota},
                                                            {kV1Job + "/cpu.cfs_period_us", period}};
  };
  // A quota is divided by its period and rounded up: 250000 / 100000 = 2.5 gives 3, and 0.2 gives
  // 1. With quotas on several levels the smallest wins, so 4 in the job and 3 in its parent give
  // 3. Unreadable, zero or unlimited values count as no quota.
  return {
      {"V2Quota", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "250000 100000"}}, 3},
      {"V2QuotaOfAParent", kV2Mount, v2Cgroup,
       {{kV2Job + "/cpu.max", "max 100000"}, {"/sys/fs/cgroup/app.slice/cpu.max", "200000 100000"}}, 2},
      {"V2SmallestOfTheLevels", kV2Mount, v2Cgroup,
       {{kV2Job + "/cpu.max", "400000 100000"}, {"/sys/fs/cgroup/app.slice/cpu.max", "300000 100000"}}, 3},
      {"V2QuotaBelowOneCpu", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "20000 100000"}}, 1},
      {"V2Max", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "max 100000"}}, std::nullopt},
      {"V2NoFile", kV2Mount, v2Cgroup, {}, std::nullopt},
      {"V2OneField", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "200000"}}, std::nullopt},
      {"V2NotANumber", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "2e5 100000"}}, std::nullopt},
      {"V2ZeroPeriod", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "200000 0"}}, std::nullopt},
      {"V2ZeroQuota", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", "0 100000"}}, std::nullopt},
      {"V2Empty", kV2Mount, v2Cgroup, {{kV2Job + "/cpu.max", ""}}, std::nullopt},
      // A container's own cgroup namespace: its cgroup is the mount's root.
      {"V2NamespaceRoot", kV2Mount, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "150000 100000"}}, 2},
      // Without a namespace: the mount's root is the process's cgroup.
      {"V2MountedAtTheCgroup", "30 20 0:26 /app.slice/job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", v2Cgroup,
       {{"/sys/fs/cgroup/cpu.max", "300000 100000"}}, 3},
      {"V1Quota", kV1Mounts, v1Cgroup, v1("150000", "100000"), 2},
      {"V1Unlimited", kV1Mounts, v1Cgroup, v1("-1", "100000"), std::nullopt},
      {"V1NoPeriod", kV1Mounts, v1Cgroup, {{kV1Job + "/cpu.cfs_quota_us", "150000"}}, std::nullopt},
      {"V1Garbage", kV1Mounts, v1Cgroup, v1("lots", "100000"), std::nullopt},
      // A unified hierarchy without the cpu controller, beside v1's.
      {"V1BesideAnEmptyV2", kV1Mounts + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
       v1Cgroup + "0::/\n", v1("400000", "100000"), 4},
      {"V1EscapedMountPoint", "26 20 0:23 / /sys/fs/cgroup/cpu\\040acct rw - cgroup cgroup rw,cpu\n",
       "4:cpu:/\n", {{"/sys/fs/cgroup/cpu acct/cpu.cfs_quota_us", "100000"},
                     {"/sys/fs/cgroup/cpu acct/cpu.cfs_period_us", "100000"}}, 1},
      {"NoCgroupMounted", "22 1 8:1 / / rw - ext4 /dev/root rw\n", v2Cgroup, {{kV2Job + "/cpu.max", "100000 100000"}},
       std::nullopt},
      {"MalformedTables", "garbage\n30 20\n", "garbage\n0:\n", {}, std::nullopt},
  };
}

class CgroupQuotaTest : public testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuotaTest, ReadsTheSmallestQuotaOrNone) {
  const QuotaCase& c = GetParam();
  FixtureRoot root;
  root.write("/proc/self/mountinfo", c.mountinfo);
  root.write("/proc/self/cgroup", c.cgroup);
  // Both job directories exist in every case, so V2NoFile tests a cgroup that is there but has no
  // cpu.max, not a missing directory.
  root.makeDirectory(kV2Job);
  root.makeDirectory(kV1Job);
  // The newline is added here, so V2Empty yields a file with one blank line rather than a file of
  // no bytes.
  for (const auto& [path, line] : c.files) root.write(path, line + "\n");
  EXPECT_EQ(cgroupCpuLimit(root.path()), c.cpus);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CgroupQuotaTest, testing::ValuesIn(quotaCases()),
                         [](const testing::TestParamInfo<QuotaCase>& info) { return info.param.name; });

// Here even /proc is missing from the tree; the reader must report no quota instead of failing.
TEST(CgroupQuota, NoTablesMeansNoQuota) {
  FixtureRoot root;
  EXPECT_EQ(cgroupCpuLimit(root.path()), std::nullopt);
}

TEST(WorkerCountText, OnlyADecimalCountInRange) {
  // The range is 1 to 4096 with both ends included. Signs, spaces, a hex prefix and trailing
  // letters reject the whole text rather than being skipped, and the long run of nines does not
  // fit in 64 bits.
  const std::vector<std::pair<const char*, std::optional<unsigned int>>> cases = {
      {"1", 1}, {"16", 16}, {"4096", 4096}, {"0", std::nullopt}, {"4097", std::nullopt}, {"-2", std::nullopt},
      {"", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt}, {"3x", std::nullopt}, {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt}};
  for (const auto& [text, count] : cases) EXPECT_EQ(parseWorkerCount(text), count) << '"' << text << '"';
}

TEST(WaitPolicyText, TheThreeNamesOnly) {
  EXPECT_EQ(parseWaitPolicy("default"), WaitPolicy::kDefault);
  EXPECT_EQ(parseWaitPolicy("active"), WaitPolicy::kActive);
  EXPECT_EQ(parseWaitPolicy("passive"), WaitPolicy::kPassive);
  // Matching is exact: a different case or a trailing space is not a policy.
  for (const char* text : {"", "ACTIVE", "passive ", "spin"}) EXPECT_EQ(parseWaitPolicy(text), std::nullopt) << text;
}

TEST(OpenMpUseText, TheThreeNamesOnly) {
  EXPECT_EQ(parseOpenMpUse("auto"), OpenMpUse::kAuto);
  EXPECT_EQ(parseOpenMpUse("team"), OpenMpUse::kTeam);
  EXPECT_EQ(parseOpenMpUse("off"), OpenMpUse::kOff);
  // Only the three names count, so the common spellings "on" and "0" are refused too.
  for (const char* text : {"", "on", "OFF", "auto ", "0"}) EXPECT_EQ(parseOpenMpUse(text), std::nullopt) << text;
}

// The pool probe in a fresh process: its mask set here between fork and
// exec, or by the probe itself before its first launch (`ownMask`).
struct ProbeRun {
  unsigned int participants = 0;
  unsigned long long blocksRun = 0;
  // Starts at -1 because 0 is the passing value: a probe that prints fewer than three numbers
  // leaves it at -1 and fails the comparison.
  int threadsOutsideTheMask = -1;
  std::vector<std::string> errorLines;
};

// Forks, runs the probe with its output captured and returns the parsed result. An empty `mask`
// keeps the inherited affinity; `ownMask` is passed as arguments for the probe to apply itself.
ProbeRun runProbe(const std::vector<int>& mask, const std::vector<int>& ownMask, const std::vector<std::string>& env) {
  std::vector<std::string> argStrings{PLIMVARD_POOL_PROBE};
  for (const int cpu : ownMask) argStrings.push_back(std::to_string(cpu));
  std::vector<std::string> envStrings;
  // Drops the three pool settings from the inherited environment, so that those of the calling
  // shell cannot alter the result. rfind with position 0 tests for a prefix. The caller's own
  // settings are added afterwards.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("CPURT_WORKERS=", 0) != 0 && std::string(*e).rfind("CPURT_WAIT_POLICY=", 0) != 0 &&
        std::string(*e).rfind("CPURT_OPENMP=", 0) != 0)
      envStrings.push_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  // These point into the strings above, so they are filled only once both string vectors are
  // complete; growing a vector could move its strings and leave the pointers dangling. execve
  // needs the closing null in each list.
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  for (std::string& e : envStrings) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : mask) CPU_SET(cpu, &set);
  // Standard error goes to a file rather than a second pipe, so the parent can read one pipe to
  // its end without the probe blocking on the other. The process id keeps test processes that run
  // in parallel apart.
  const std::string errPath = (fs::temp_directory_path() / ("pool-probe-" + std::to_string(getpid()))).string();
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, which skips the exit handlers and buffered output copied
    // from the test process. The codes tell the steps apart: 126 for redirection, 125 for the
    // mask, 127 for exec. The failure message prints the raw wait status, where 125 appears as 125
    // * 256 = 32000.
    if (err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
    close(out[0]);
    // The affinity mask survives execve, so the probe starts with it already in force.
    if (!mask.empty() && sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must close its write end; while it is open, read would never report the end of the
  // output.
  close(out[1]);
  std::string text;
  char chunk[256];
  // Reads to the end before waiting. In the opposite order, a probe that filled the pipe would
  // block while the parent waited for it to exit.
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ProbeRun run;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  std::istringstream(text) >> run.participants >> run.blocksRun >> run.threadsOutsideTheMask;
  std::ifstream errors(errPath);
  for (std::string line; std::getline(errors, line);) run.errorLines.push_back(line);
  fs::remove(errPath);
  return run;
}

// Lists the CPUs in ascending order; the result is empty if the mask cannot be read.
std::vector<int> cpusOfThisProcess() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// What the pool should start with under `cpus` CPUs of the mask: fewer
// where this machine's own cgroup sets a quota.
unsigned int expectedParticipants(size_t cpus) {
  // Reads the real quota of the machine running the tests: 3 CPUs under a quota of 2 give 2, and
  // without a quota the CPU count stands.
  const std::optional<unsigned int> quota = cgroupCpuLimit();
  return static_cast<unsigned int>(std::min<size_t>(cpus, quota.value_or(cpus)));
}

// 1,620,000 blocks. The probe's count must equal this exactly, so a block lost or run twice fails
// the test.
constexpr unsigned long long kProbeBlocks = 200ull * 30 * 270;

struct MaskCase {
  const char* name;
  size_t cpus;
  bool skipFirst;  // leave out the first CPU this process may use (CPU 0 on most machines)
  // Chooses which argument of runProbe gets the CPUs: the probe's own list, or the mask set before
  // exec.
  bool setByProbe;
};

class PoolSizeTest : public testing::TestWithParam<MaskCase> {};

TEST_P(PoolSizeTest, OneThreadPerCpuOfTheMask) {
  const MaskCase& c = GetParam();
  const std::vector<int> all = cpusOfThisProcess();
  // The flag adds one to the CPUs needed: TwoCpusAfterTheFirst needs three. Smaller machines skip
  // the case rather than fail it.
  if (all.size() < c.cpus + c.skipFirst) GTEST_SKIP() << "needs " << c.cpus + c.skipFirst << " CPUs";
  // With CPUs 0 to 3 available, two CPUs after the first gives {1, 2}.
  const std::vector<int> mask(all.begin() + c.skipFirst, all.begin() + c.skipFirst + c.cpus);
  const ProbeRun run = c.setByProbe ? runProbe({}, mask, {}) : runProbe(mask, {}, {});
  EXPECT_EQ(run.participants, expectedParticipants(c.cpus));
  EXPECT_EQ(run.blocksRun, kProbeBlocks);
  EXPECT_EQ(run.threadsOutsideTheMask, 0);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(run.errorLines.empty()) << run.errorLines.front();
}

INSTANTIATE_TEST_SUITE_P(Masks, PoolSizeTest,
                         testing::Values(MaskCase{"OneCpu", 1, false, false}, MaskCase{"TwoCpus", 2, false, false},
                                         MaskCase{"ThreeCpus", 3, false, false},
                                         MaskCase{"TwoCpusAfterTheFirst", 2, true, false},
                                         MaskCase{"NarrowedBeforeTheFirstLaunch", 1, true, true}),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(PoolSize, TheEnvironmentOverridesTheMask) {
  const std::vector<int> all = cpusOfThisProcess();
  ASSERT_FALSE(all.empty());
  // More threads than CPUs: they must not spin, and every grid still runs whole.
  for (const char* policy : {"CPURT_WAIT_POLICY=default", "CPURT_WAIT_POLICY=active", "CPURT_WAIT_POLICY=passive"}) {
    // Five workers are pinned to a single CPU, so the count must come from the setting and not
    // from the mask.
    const ProbeRun run = runProbe({all[0]}, {}, {"CPURT_WORKERS=5", policy});
    EXPECT_EQ(run.participants, 5u) << policy;
    EXPECT_EQ(run.blocksRun, kProbeBlocks) << policy;
    EXPECT_TRUE(run.errorLines.empty()) << policy;
  }
}

TEST(PoolSize, BadValuesAreIgnoredWithOneLine) {
  const std::vector<int> all = cpusOfThisProcess();
  ASSERT_GE(all.size(), 1u);
  // Takes two CPUs where there are two, so that falling back to the mask can be told from falling
  // back to one thread.
  const std::vector<int> mask(all.begin(), all.begin() + std::min<size_t>(2, all.size()));
  for (const std::string value : {"0", "-3", "", "many", "2.5", "100000"}) {
    const ProbeRun run = runProbe(mask, {}, {"CPURT_WORKERS=" + value});
    // A rejected value must leave the count that the mask and quota give, as if it were not set.
    EXPECT_EQ(run.participants, expectedParticipants(mask.size())) << '"' << value << '"';
    EXPECT_EQ(run.blocksRun, kProbeBlocks);
    // ASSERT, because the next line reads the first entry. Exactly one line also shows that the
    // warning is not repeated.
    ASSERT_EQ(run.errorLines.size(), 1u) << '"' << value << '"';
    EXPECT_NE(run.errorLines[0].find("CPURT_WORKERS=\"" + value + "\""), std::string::npos) << run.errorLines[0];
  }
  for (const std::string setting : {"CPURT_WAIT_POLICY=spin", "CPURT_OPENMP=on"}) {
    const ProbeRun run = runProbe(mask, {}, {setting});
    EXPECT_EQ(run.blocksRun, kProbeBlocks) << setting;
    ASSERT_EQ(run.errorLines.size(), 1u) << setting;
    // Splits at the equals sign, since the message puts the value in quotes: CPURT_OPENMP=on must
    // be reported as CPURT_OPENMP="on".
    const std::string name = setting.substr(0, setting.find('=')), value = setting.substr(setting.find('=') + 1);
    EXPECT_NE(run.errorLines[0].find(name + "=\"" + value + "\""), std::string::npos) << run.errorLines[0];
  }
}

}  // namespace
}  // namespace cpurt
