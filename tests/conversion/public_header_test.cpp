// What the public header promises a C++ caller beyond the five functions.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>

#include "plimvard.h"

namespace plimvard::test {
namespace {

TEST(PublicHeader, VersionMacrosAreTheProjectVersion) {
  const std::string header = std::to_string(PLIMVARD_VERSION_MAJOR) + "." + std::to_string(PLIMVARD_VERSION_MINOR) +
                             "." + std::to_string(PLIMVARD_VERSION_PATCH);
  EXPECT_EQ(header, PLIMVARD_PROJECT_VERSION);
  EXPECT_EQ(PLIMVARD_VERSION_NUMBER,
            PLIMVARD_VERSION_MAJOR * 10000 + PLIMVARD_VERSION_MINOR * 100 + PLIMVARD_VERSION_PATCH);
}

// A status the header does not name must still be a value of the enum: the
// sanitizer build checks every load of an enum against its range.
TEST(PublicHeader, EveryRuntimeStatusIsAnErrorValue) {
  for (cudaError_t status : {cudaSuccess, cudaErrorInvalidConfiguration, cudaErrorIllegalAddress,
                             cudaErrorMisalignedAddress, cudaErrorUnknown}) {
    volatile PlimvardError exported = static_cast<PlimvardError>(status);
    const PlimvardError loaded = exported;
    EXPECT_EQ(static_cast<int>(loaded), static_cast<int>(status));
  }
  volatile PlimvardMemcpyKind kind = static_cast<PlimvardMemcpyKind>(cudaMemcpyDefault + 100);
  const PlimvardMemcpyKind loadedKind = kind;
  EXPECT_EQ(static_cast<int>(loadedKind), cudaMemcpyDefault + 100);
}

}  // namespace
}  // namespace plimvard::test
