#include "cpu_budget.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <sys/stat.h>
#endif

namespace cpurt {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::optional<unsigned long long> parseDecimal(const std::string& text) {
  unsigned long long value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || last != end || text.empty()) return std::nullopt;
  return value;
}

// The file's first line without its line end; none if it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Whole CPUs that `quota` microseconds per `period` give, rounded up.
std::optional<unsigned int> cpusOfQuota(unsigned long long quota, unsigned long long period) {
  if (quota == 0 || period == 0) return std::nullopt;
  const unsigned long long cpus = quota / period + (quota % period != 0);
  return static_cast<unsigned int>(std::min<unsigned long long>(cpus, kMaxWorkers));
}

// cgroup v2: "QUOTA PERIOD" in cpu.max, QUOTA "max" for none.
std::optional<unsigned int> quotaV2(const std::string& dir) {
  const std::optional<std::string> line = firstLine(dir + "/cpu.max");
  if (!line) return std::nullopt;
  const std::vector<std::string> fields = split(*line, ' ');
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  const auto quota = parseDecimal(fields[0]), period = parseDecimal(fields[1]);
  if (!quota || !period) return std::nullopt;
  return cpusOfQuota(*quota, *period);
}

// cgroup v1: cpu.cfs_quota_us, -1 for none, over cpu.cfs_period_us.
std::optional<unsigned int> quotaV1(const std::string& dir) {
  const std::optional<std::string> quota = firstLine(dir + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = firstLine(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto quotaValue = parseDecimal(*quota), periodValue = parseDecimal(*period);
  if (!quotaValue || !periodValue) return std::nullopt;
  return cpusOfQuota(*quotaValue, *periodValue);
}

bool isDirectory(const std::string& path) {
#if defined(__linux__)
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#else
  return false;
#endif
}

// The mount table writes a space, a tab, a line end and a backslash in a
// path as three octal digits after a backslash.
std::string unescapeMountPath(const std::string& text) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

struct CgroupMount {
  std::string root;        // the cgroup path mounted there
  std::string mountPoint;  // where
};

bool hasElement(const std::string& list, const std::string& element) {
  const std::vector<std::string> elements = split(list, ',');
  return std::find(elements.begin(), elements.end(), element) != elements.end();
}

// The mount of cgroup v2 (`controller` empty) or of the v1 hierarchy that
// holds `controller`.
std::optional<CgroupMount> findMount(const std::string& mountinfo, const std::string& controller) {
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const bool matches = controller.empty() ? type == "cgroup2" : type == "cgroup" && hasElement(dash[3], controller);
    if (matches) return CgroupMount{unescapeMountPath(fields[3]), unescapeMountPath(fields[4])};
  }
  return std::nullopt;
}

// The process's cgroup of v2 (`controller` empty) or of the v1 hierarchy
// that holds `controller`, as /proc/self/cgroup gives it.
std::optional<std::string> findCgroup(const std::string& cgroups, const std::string& controller) {
  std::ifstream in(cgroups);
  for (std::string line; std::getline(in, line);) {
    // HIERARCHY-ID:CONTROLLERS:PATH, the path itself possibly holding colons.
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    const bool matches = controller.empty() ? id == "0" && controllers.empty() : hasElement(controllers, controller);
    if (matches) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The smallest quota from the process's cgroup up to its hierarchy's mount.
std::optional<unsigned int> hierarchyLimit(const std::string& root, const std::string& controller,
                                           std::optional<unsigned int> (*quotaAt)(const std::string&)) {
  const std::optional<CgroupMount> mount = findMount(root + "/proc/self/mountinfo", controller);
  const std::optional<std::string> cgroup = findCgroup(root + "/proc/self/cgroup", controller);
  if (!mount || !cgroup) return std::nullopt;
  // Inside a container the mount's root is often the process's own cgroup;
  // where the path does not lie below it, the mount point is the nearest
  // level the process can see.
  const std::string top = root + mount->mountPoint;
  std::string dir = top;
  const std::string mountRoot = mount->root == "/" ? std::string() : mount->root;
  const bool below = cgroup->compare(0, mountRoot.size(), mountRoot) == 0 &&
                     (cgroup->size() == mountRoot.size() || (*cgroup)[mountRoot.size()] == '/');
  if (below && isDirectory(top + cgroup->substr(mountRoot.size()))) dir = top + cgroup->substr(mountRoot.size());
  while (!dir.empty() && dir.back() == '/' && dir.size() > top.size()) dir.pop_back();
  std::optional<unsigned int> limit;
  for (;;) {
    if (const std::optional<unsigned int> level = quotaAt(dir)) limit = std::min(limit.value_or(*level), *level);
    if (dir.size() <= top.size()) break;
    dir.erase(std::max(dir.rfind('/'), top.size()));
  }
  return limit;
}

void warnIgnored(const char* variable, const char* value, const char* expected) {
  std::fprintf(stderr, "cpurt: ignoring %s=\"%s\": expected %s\n", variable, value, expected);
}

}  // namespace

unsigned int affinityCpuCount() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<unsigned int>(__builtin_popcountll(static_cast<unsigned long long>(process)));
#elif defined(__linux__)
  // Masks larger than the fixed set, on machines with very many CPUs.
  for (size_t cpus = CPU_SETSIZE; cpus <= 1u << 20; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    const int result = sched_getaffinity(0, bytes, set);
    const unsigned int count = result == 0 ? static_cast<unsigned int>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (result == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
#else
  return 0;
#endif
}

std::optional<unsigned int> cgroupCpuLimit(const std::string& root) {
  // A v2 hierarchy where one is mounted, else v1's cpu controller.
  if (const auto v2 = hierarchyLimit(root, "", quotaV2)) return v2;
  return hierarchyLimit(root, "cpu", quotaV1);
}

std::optional<unsigned int> parseWorkerCount(const char* text) {
  const std::optional<unsigned long long> count = parseDecimal(text);
  if (!count || *count < 1 || *count > kMaxWorkers) return std::nullopt;
  return static_cast<unsigned int>(*count);
}

unsigned int availableCpus() {
  unsigned int cpus = affinityCpuCount();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  if (const std::optional<unsigned int> limit = cgroupCpuLimit()) cpus = cpus == 0 ? *limit : std::min(cpus, *limit);
  return std::max(1u, cpus);
}

unsigned int defaultParticipants(unsigned int cpus) {
  if (const char* asked = std::getenv("CPURT_WORKERS")) {
    if (const std::optional<unsigned int> count = parseWorkerCount(asked)) return *count;
    warnIgnored("CPURT_WORKERS", asked, ("a thread count from 1 to " + std::to_string(kMaxWorkers)).c_str());
  }
  return cpus;
}

std::optional<WaitPolicy> parseWaitPolicy(const char* text) {
  if (std::strcmp(text, "default") == 0) return WaitPolicy::kDefault;
  if (std::strcmp(text, "active") == 0) return WaitPolicy::kActive;
  if (std::strcmp(text, "passive") == 0) return WaitPolicy::kPassive;
  return std::nullopt;
}

WaitPolicy waitPolicyFromEnvironment() {
  if (const char* asked = std::getenv("CPURT_WAIT_POLICY")) {
    if (const std::optional<WaitPolicy> policy = parseWaitPolicy(asked)) return *policy;
    warnIgnored("CPURT_WAIT_POLICY", asked, "default, active or passive");
  }
  return WaitPolicy::kDefault;
}

std::optional<OpenMpUse> parseOpenMpUse(const char* text) {
  if (std::strcmp(text, "auto") == 0) return OpenMpUse::kAuto;
  if (std::strcmp(text, "team") == 0) return OpenMpUse::kTeam;
  if (std::strcmp(text, "off") == 0) return OpenMpUse::kOff;
  return std::nullopt;
}

OpenMpUse openMpUseFromEnvironment() {
  if (const char* asked = std::getenv("CPURT_OPENMP")) {
    if (const std::optional<OpenMpUse> use = parseOpenMpUse(asked)) return *use;
    warnIgnored("CPURT_OPENMP", asked, "auto, team or off");
  }
  return OpenMpUse::kAuto;
}

}  // namespace cpurt
