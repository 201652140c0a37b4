// Tests that need a locale of the machine: scripts/deps.sh creates every locale they
// use, so a missing one fails the test, naming it, instead of skipping it or letting it
// pass in the C locale having checked nothing.
#pragma once

#include <gtest/gtest.h>

#include <locale.h>

namespace vxtest {

inline bool haveLocale(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    freelocale(loc);
    return true;
}

}  // namespace vxtest

// Ends the test with a failure unless the locale is installed.
#define VX_REQUIRE_LOCALE(name)                                                                  \
    ASSERT_TRUE(::vxtest::haveLocale(name)) << "locale " << (name)                               \
                                            << " is not installed (scripts/deps.sh creates it)"
