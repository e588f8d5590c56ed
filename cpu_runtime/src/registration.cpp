// Registry of the device modules' kernels and constant symbols.
#include "runtime_state.h"

#include <cstring>
#include <string>
#include <vector>

namespace cpurt {
namespace {
// Modules sit in registration order behind one lock, and a lookup scans them linearly until its
// first match. Launches and symbol copies resolve by address through findKernel and findSymbol,
// while the C finders turn a name into that same address.
struct Module {
  std::string name;
  std::vector<cpurtKernelEntry> kernels;
  std::vector<cpurtSymbolEntry> symbols;
};

std::mutex registryLock;
// Built on first use, so a module registering from a static initialiser finds it ready whatever
// the order of initialisation.
std::vector<Module>& modules() {
  static std::vector<Module> registered;
  return registered;
}

// `match` runs with registryLock held, so it must not call back into the registry. The entry
// returned is read after the lock is dropped, so its module must stay registered until the caller
// is done.
template <class Entry, class Match>
const Entry* findEntry(std::vector<Entry> Module::*entries, Match match) {
  std::lock_guard<std::mutex> lock(registryLock);
  for (const Module& module : modules())
    for (const Entry& entry : module.*entries)
      if (match(entry)) return &entry;
  return nullptr;
}
}  // namespace

const cpurtKernelEntry* findKernel(const void* handle) {
  return findEntry(&Module::kernels, [handle](const cpurtKernelEntry& e) {
    return handle != nullptr && e.handle == handle;
  });
}

// Only the symbol's exact start matches, which is why copySymbol takes its offset separately. The
// outputs are written only on success.
bool findSymbol(const void* symbol, unsigned char** address, size_t* size) {
  const cpurtSymbolEntry* entry = findEntry(&Module::symbols, [symbol](const cpurtSymbolEntry& e) {
    return symbol != nullptr && e.address == symbol;
  });
  if (entry == nullptr) return false;
  *address = static_cast<unsigned char*>(entry->address);
  *size = entry->size;
  return true;
}

}  // namespace cpurt

extern "C" {

void cpurtRegisterModule(const char* module, const cpurtKernelEntry* kernels, size_t kernelCount,
                         const cpurtSymbolEntry* symbols, size_t symbolCount) {
  std::lock_guard<std::mutex> lock(cpurt::registryLock);
  cpurt::modules().push_back(cpurt::Module{module, {kernels, kernels + kernelCount},
                                           {symbols, symbols + symbolCount}});
}

void cpurtUnregisterModule(const char* module) {
  std::lock_guard<std::mutex> lock(cpurt::registryLock);
  auto& registered = cpurt::modules();
  // Walks backwards so that the latest registration under a name goes first: of A, B, A, the last
  // A is erased and the first stays.
  for (auto it = registered.end(); it != registered.begin();) {
    --it;
    if (it->name == module) {
      registered.erase(it);
      return;
    }
  }
}

const void* cpurtFindKernel(const char* name) {
  if (name == nullptr) return nullptr;
  const cpurtKernelEntry* entry = cpurt::findEntry(
      &cpurt::Module::kernels, [name](const cpurtKernelEntry& e) { return std::strcmp(e.name, name) == 0; });
  return entry ? entry->handle : nullptr;
}

const void* cpurtFindSymbol(const char* name) {
  if (name == nullptr) return nullptr;
  const cpurtSymbolEntry* entry = cpurt::findEntry(
      &cpurt::Module::symbols, [name](const cpurtSymbolEntry& e) { return std::strcmp(e.name, name) == 0; });
  return entry ? entry->address : nullptr;
}

#if defined(CPURT_TEST_HOOKS)
const char* cpurtModuleKernelName(const char* module, size_t index) {
  if (module == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(cpurt::registryLock);
  // The first module of that name decides, so counting `index` up from 0 until null lists its
  // kernels.
  for (const cpurt::Module& m : cpurt::modules())
    if (m.name == module) return index < m.kernels.size() ? m.kernels[index].name : nullptr;
  return nullptr;
}
#endif

}  // extern "C"
