// Names of parameterised test cases from their parameters' `name`.
#ifndef PLIMVARD_TESTS_SUPPORT_PARAM_NAMES_H
#define PLIMVARD_TESTS_SUPPORT_PARAM_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace plimvard::test {

// The parameter's name as gtest accepts it: every character other than a
// letter or a digit as '_'.
template <class Param>
std::string paramName(const ::testing::TestParamInfo<Param>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_SUPPORT_PARAM_NAMES_H
