// The tests' member table and the colour-space module's registry name the
// same kernels, so that no member goes untested and no row tests nothing.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cpurt/testing.h"
#include "tests/support/colorspace_member_table.h"

namespace {

TEST(ColorspaceMemberTable, HoldsEveryRegisteredKernelAndNoOther) {
  std::set<std::string> registered;
  // The condition declares the name, so the walk ends at the first index that yields null and
  // needs no count beforehand.
  for (size_t i = 0; const char* name = cpurtModuleKernelName("colorspace", i); ++i)
    EXPECT_TRUE(registered.insert(name).second) << name << " is registered twice";
  // An empty registry stops here with one message; otherwise every row below would fail on its
  // own.
  ASSERT_FALSE(registered.empty()) << "no colour-space module loaded";
  std::set<std::string> rows;
  for (const plimvard::test::ColorspaceMember& m : plimvard::test::kColorspaceMembers) {
    EXPECT_TRUE(rows.insert(m.name).second) << m.name << " has two rows";
    EXPECT_NE(cpurtFindKernel(m.name), nullptr) << m.name << " has a row but is not registered";
    EXPECT_TRUE(registered.count(m.name)) << m.name << " has a row but is not in the colour-space module";
  }
  // The loop above goes from table to registry; this one goes back and catches a kernel added
  // without a row.
  for (const std::string& name : registered) EXPECT_TRUE(rows.count(name)) << name << " is registered but has no row";
}

TEST(ColorspaceMemberTable, NamesNoKernelOfAModuleThatIsNotLoaded) {
  EXPECT_EQ(cpurtModuleKernelName("no such module", 0), nullptr);
  EXPECT_EQ(cpurtModuleKernelName(nullptr, 0), nullptr);
  // An index equal to the row count is one past the last kernel as long as table and module agree.
  EXPECT_EQ(cpurtModuleKernelName("colorspace", std::size(plimvard::test::kColorspaceMembers)), nullptr);
}

}  // namespace
