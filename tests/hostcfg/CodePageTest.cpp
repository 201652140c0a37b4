// UTF-8 and user-locale code conversion; the user's locale serves the one
// call and never becomes the process locale.
#include <gtest/gtest.h>

#include "NeedLocale.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

#include "CodePage.h"
#include "HostcfgTestSupport.h"
#include "TotalCfg9.h"

namespace {

using hostcfg_test::EnvVar;
using hostcfg_test::TempDir;

// One decoding case. The source is passed as a C string, so a zero byte inside it would end it
// early.
struct ToWideCase {
    const char* name;
    std::string source;
    // Room in wide characters, terminator included: with 3, "abcd" gives "ab" and the terminator.
    int outSize;
    std::wstring expected;
};

// Bad input is not replaced by a substitute character: the text ends before it, and what follows
// is lost. "ab\xFF" and "cd" are separate literals because a hex escape takes in every hex digit
// after it, and c and d are hex digits. The expected U+1F600 is one element, which relies on a
// wchar_t of 32 bits.
const std::vector<ToWideCase> kUtf8ToWide = {
    {"one to four bytes", "A/\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", 16, L"A/\u00FC\u20AC\U0001F600"},
    {"empty", "", 16, L""},
    {"bounded by the output size", "abcd", 3, L"ab"},
    {"an invalid byte ends the text", "ab\xFF" "cd", 16, L"ab"},
    {"a stray continuation byte", "a\x80z", 16, L"a"},
    {"an overlong form", "x\xC0\xAFy", 16, L"x"},
    {"an encoded surrogate", "\xED\xA0\x80", 16, L""},
    {"beyond U+10FFFF", "a\xF4\x90\x80\x80", 16, L"a"},
    {"a sequence cut by the terminator", "a\xE2\x82", 16, L"a"},
};

TEST(CodePageUtf8, DecodesToWide) {
    for (const ToWideCase& c : kUtf8ToWide) {
        // One element more than the function is told about, filled with a mark that the check on
        // out.back() looks for afterwards.
        std::vector<wchar_t> out(static_cast<size_t>(c.outSize) + 1, L'#');
        int n = MultiByteToWideChar(CP_UTF8, 0, c.source.c_str(), -1, out.data(), c.outSize);
        EXPECT_EQ(std::wstring(out.data()), c.expected) << c.name;
        // The count includes the terminator and tells what was written, not what the source would
        // need: the bounded case returns 3, and the empty text returns 1.
        EXPECT_EQ(n, static_cast<int>(c.expected.size()) + 1) << c.name;
        EXPECT_EQ(out.back(), L'#') << c.name << ": wrote past the output size";
    }
}

struct ToBytesCase {
    const char* name;
    std::wstring source;
    // Room in bytes, terminator included, so one character may use up to four of it.
    int outSize;
    std::string expected;
};

// In the "never cut" case the text needs 1 byte for a, 2 for the ü and 1 for the terminator. Only
// 3 are there, so the ü is dropped whole and the result is "a" with a count of 2, leaving one byte
// unused.
const std::vector<ToBytesCase> kWideToUtf8 = {
    {"one to four bytes", L"A/\u00FC\u20AC\U0001F600", 16, "A/\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"bounded by the output size", L"abcd", 3, "ab"},
    {"a character is never cut", L"a\u00FC", 3, "a"},
    {"a surrogate cannot be encoded", std::wstring(L"ab") + wchar_t(0xD800) + L"c", 16, "ab"},
    {"beyond U+10FFFF cannot be encoded", std::wstring(L"a") + wchar_t(0x110000), 16, "a"},
};

TEST(CodePageUtf8, EncodesFromWide) {
    for (const ToBytesCase& c : kWideToUtf8) {
        std::vector<char> out(static_cast<size_t>(c.outSize) + 1, '#');
        int n = WideCharToMultiByte(CP_UTF8, 0, c.source.c_str(), -1, out.data(), c.outSize, nullptr, nullptr);
        EXPECT_EQ(std::string(out.data()), c.expected) << c.name;
        EXPECT_EQ(n, static_cast<int>(c.expected.size()) + 1) << c.name;
        EXPECT_EQ(out.back(), '#') << c.name << ": wrote past the output size";
    }
}

// A size of zero or less returns 0 and leaves even the terminator unwritten. On Windows a size of
// 0 asks for the length needed; callers cannot use it that way here.
TEST(CodePageUtf8, NoRoomWritesNothing) {
    wchar_t wide = L'#';
    char narrow = '#';
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, &wide, 0), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, &narrow, 0, nullptr, nullptr), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, &wide, -1), 0);
    EXPECT_EQ(wide, L'#');
    EXPECT_EQ(narrow, '#');
}

// The process runs in the C locale, as a host process does until it chooses
// otherwise; the user's environment names another.
class UserLocale : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        // A null argument only asks for the name. It is copied into a string because a later
        // setlocale call may overwrite the storage behind the returned pointer.
        before_ = std::setlocale(LC_ALL, nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // The process-wide locale and the calling thread are as they were, and
    // numbers still format with a decimal point.
    void ExpectProcessLocaleUntouched() {
        EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before_);
        // Passing 0 asks without changing anything. LC_GLOBAL_LOCALE means that the thread has no
        // locale of its own, so a conversion that switched the thread and did not switch back is
        // caught here, where setlocale would not show it.
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
        char text[16];
        // Formatting follows the locale in force for the thread: under a German one this would
        // give "1,5".
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        EXPECT_STREQ(text, "1.5");
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    }

    std::string before_;
};

TEST_F(UserLocale, CommaLocaleServesTheCallOnly) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    // LC_ALL outranks LANG and the separate LC_ variables, so the outcome does not depend on what
    // the surrounding environment sets.
    EnvVar lang("LC_ALL", "de_DE.UTF-8");
    // "Müller" converts whole only in the UTF-8 locale of the environment; the
    // C locale of the process would stop at the 'ü'.
    wchar_t wide[32];
    // Six characters and the terminator make 7, although the source has seven bytes before its
    // terminator: the two bytes of the ü become one wide character.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "M\xC3\xBCller", -1, wide, 32), 7);
    EXPECT_EQ(std::wstring(wide), L"M\u00FCller");
    ExpectProcessLocaleUntouched();

    char bytes[32];
    // "1,5 " is 4 bytes and "Müller" 7 in UTF-8, with the terminator 12.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"1,5 M\u00FCller", -1, bytes, 32, nullptr, nullptr), 12);
    EXPECT_STREQ(bytes, "1,5 M\xC3\xBCller");
    ExpectProcessLocaleUntouched();
}

// The same calls under a one-byte encoding, which shows that CP_ACP follows the environment and is
// not simply UTF-8: the ü becomes the single byte FC, and a lone C4, invalid as UTF-8, is read as
// Ä.
TEST_F(UserLocale, SingleByteLocaleEncoding) {
    VX_REQUIRE_LOCALE("de_DE.ISO-8859-1");
    EnvVar lang("LC_ALL", "de_DE.ISO-8859-1");
    char bytes[32];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"M\u00FCller \u20AC", -1, bytes, 32, nullptr, nullptr), 8)
        << "the euro sign has no Latin-1 code and ends the text";
    EXPECT_STREQ(bytes, "M\xFCller ");
    wchar_t wide[32];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC4pfel", -1, wide, 32), 6);
    EXPECT_EQ(std::wstring(wide), L"\u00C4pfel");
    ExpectProcessLocaleUntouched();
}

TEST_F(UserLocale, LocaleOutputIsBounded) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    EnvVar lang("LC_ALL", "de_DE.UTF-8");
    char bytes[5];
    std::memset(bytes, '#', sizeof bytes);
    // Of the 4 bytes offered, a and b take two; the ü would need two more and leave no room for
    // the terminator, so it is dropped and the count is 3. The fifth byte is the guard.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab\u00FCc", -1, bytes, 4, nullptr, nullptr), 3);
    EXPECT_STREQ(bytes, "ab");
    EXPECT_EQ(bytes[4], '#');
    wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 3);
    EXPECT_EQ(std::wstring(wide), L"ab");
    EXPECT_EQ(wide[3], L'#');
}

TEST_F(UserLocale, SettingsLookupConvertsAndLeavesTheProcessLocale) {
    VX_REQUIRE_LOCALE("de_DE.ISO-8859-1");
    TempDir home;
    // The value is stored as UTF-8, C3 BC for the ü. Getting the single byte FC back below shows
    // that the lookup converted it to the user's encoding instead of copying it.
    home.Write(".config/Vantorix/Work Project.ini", "[Common]\nDirectory=/data/M\xC3\xBCller\n");
    EnvVar homeVar("HOME", home.path().string());
    EnvVar lang("LC_ALL", "de_DE.ISO-8859-1");
    char dir[VANTORIX_DIR_SIZE];
    testing::internal::CaptureStdout();
    VantorixIniGetProjectDirectory(dir);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(dir, "/data/M\xFCller");
    ExpectProcessLocaleUntouched();
}

// A thread may have set a locale of its own with uselocale. The conversion must put that one back,
// not the global locale, which the other tests could not tell apart.
TEST_F(UserLocale, AThreadsOwnLocaleIsRestored) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    EnvVar lang("LC_ALL", "de_DE.UTF-8");
    locale_t own = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Needed before the thread starts: uselocale with a null handle only asks for the current
    // locale, and the check inside would then prove nothing.
    ASSERT_NE(own, static_cast<locale_t>(0));
    // A separate thread, because uselocale acts on the calling thread alone and the test's own
    // thread must stay on the global locale.
    std::thread([&] {
        uselocale(own);
        wchar_t wide[8];
        MultiByteToWideChar(CP_ACP, 0, "x", -1, wide, 8);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), own);
        // The thread lets go of the locale before it ends, and freelocale runs only after the
        // join, since a locale must not be freed while a thread still uses it.
        uselocale(LC_GLOBAL_LOCALE);
    }).join();
    freelocale(own);
    ExpectProcessLocaleUntouched();
}

}  // namespace
