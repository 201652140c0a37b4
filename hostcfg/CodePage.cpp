/*
 * Gives the two Windows text conversion calls on top of the C library. CP_UTF8 goes through the
 * UTF-8 coder written here; any other code page number means the locale of the user's environment.
 * All four converters work alike: they stop at the terminator, at the first character they cannot
 * convert or when the output is full, terminate what they have, and return its length with the
 * terminator counted. A shortened result is therefore not reported as an error.
 */
#include "CodePage.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <locale.h>

namespace {

// --- UTF-8 ---------------------------------------------------------------

// Decodes one UTF-8 sequence at p; 0 for an invalid, overlong or surrogate
// sequence, else its length.
int DecodeUtf8(const unsigned char* p, char32_t& cp) {
    struct Lead {
        unsigned char mask, value;
        int length;
        char32_t minimum;
    };
    static constexpr Lead kLeads[] = {
        {0x80, 0x00, 1, 0x0},
        {0xE0, 0xC0, 2, 0x80},
        {0xF0, 0xE0, 3, 0x800},
        {0xF8, 0xF0, 4, 0x10000},
    };
    // The lead byte picks the row and the following bytes add six bits each. For E2 82 AC the
    // third row matches and leaves 2; then 2 * 64 + 2 = 130, and 130 * 64 + 44 = 8364, which is
    // U+20AC.
    for (const Lead& lead : kLeads) {
        if ((p[0] & lead.mask) != lead.value) continue;
        char32_t c = p[0] & static_cast<unsigned char>(~lead.mask);
        for (int k = 1; k < lead.length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return 0;  // the terminator stops here as well
            c = (c << 6) | (p[k] & 0x3F);
        }
        // The row's minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach.
        if (c < lead.minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
        cp = c;
        return lead.length;
    }
    return 0;
}

bool Encodable(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Needs room for four bytes and does not check the code point, so the caller must ask Encodable()
// first.
int EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

int Utf8ToWide(const char* sSource, wchar_t* sOut, int nOutSize) {
    const auto* p = reinterpret_cast<const unsigned char*>(sSource);
    int n = 0;
    // One place is kept for the terminator; with nOutSize 1 nothing is converted and the result is
    // 1.
    while (*p != 0 && n < nOutSize - 1) {
        char32_t c = 0;
        int len = DecodeUtf8(p, c);
        if (len == 0) break;
        // Each code point takes one element, with no surrogate pairs, which relies on a 32-bit
        // wchar_t as Linux has.
        sOut[n++] = static_cast<wchar_t>(c);
        p += len;
    }
    sOut[n] = L'\0';
    return n + 1;
}

int WideToUtf8(const wchar_t* sSource, char* sOut, int nOutSize) {
    int n = 0;
    for (const wchar_t* p = sSource; *p != L'\0'; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        if (!Encodable(c)) break;
        char bytes[4];
        int len = EncodeUtf8(c, bytes);
        // Tested for the whole sequence, so a character is never cut in half. With nOutSize 4, "a"
        // followed by U+20AC needs 1 + 3 bytes, more than the 3 free, and only "a" is written.
        if (n + len > nOutSize - 1) break;
        std::memcpy(sOut + n, bytes, static_cast<size_t>(len));
        n += len;
    }
    sOut[n] = '\0';
    return n + 1;
}

// --- the user's locale -------------------------------------------------------

// Makes the locale named by the user's environment current on the calling
// thread for the lifetime of the object.  The host process and the other
// plug-ins in it keep their locale.  When the environment names no usable
// locale the thread's locale stays as it is.
class UserLocaleScope {
public:
    UserLocaleScope() : user_(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
        if (user_ != static_cast<locale_t>(0)) previous_ = uselocale(user_);
    }
    ~UserLocaleScope() {
        if (user_ == static_cast<locale_t>(0)) return;
        // The old locale goes back first, because a locale still in use by a thread must not be
        // freed.
        uselocale(previous_);
        freelocale(user_);
    }
    UserLocaleScope(const UserLocaleScope&) = delete;
    UserLocaleScope& operator=(const UserLocaleScope&) = delete;

private:
    locale_t user_;
    locale_t previous_ = static_cast<locale_t>(0);
};

int LocaleToWide(const char* sSource, wchar_t* sOut, int nOutSize) {
    UserLocaleScope scope;
    std::mbstate_t state {};
    const char* p = sSource;
    size_t remaining = std::strlen(sSource);
    int n = 0;
    while (remaining > 0 && n < nOutSize - 1) {
        wchar_t wc = 0;
        size_t len = std::mbrtowc(&wc, p, remaining, &state);
        // The two error results are the largest size_t values, for an invalid and for an
        // incomplete character, so they must be caught before p and remaining move by len.
        if (len == 0 || len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) break;
        sOut[n++] = wc;
        p += len;
        remaining -= len;
    }
    sOut[n] = L'\0';
    return n + 1;
}

int WideToLocale(const wchar_t* sSource, char* sOut, int nOutSize) {
    UserLocaleScope scope;
    std::mbstate_t state {};
    int n = 0;
    for (const wchar_t* p = sSource; *p != L'\0'; ++p) {
        // Sized by the compile-time maximum for any locale, since the user's is known only at run
        // time.
        char bytes[MB_LEN_MAX];
        size_t len = std::wcrtomb(bytes, *p, &state);
        if (len == static_cast<size_t>(-1)) break;
        if (static_cast<size_t>(n) + len > static_cast<size_t>(nOutSize - 1)) break;
        std::memcpy(sOut + n, bytes, len);
        n += static_cast<int>(len);
    }
    sOut[n] = '\0';
    return n + 1;
}

}  // namespace

// The source length is ignored, so the text must end with a terminator. Without an output buffer
// the result is 0, which means that a call cannot be used to ask for the size needed.
int MultiByteToWideChar(unsigned int nCodePage, uint32_t /*dwFlags*/, const char* sSource, int /*nSourceLength*/,
                        wchar_t* sOut, int nOutSize) {
    if (sOut == nullptr || nOutSize <= 0) return 0;
    if (sSource == nullptr) sSource = "";
    return nCodePage == CP_UTF8 ? Utf8ToWide(sSource, sOut, nOutSize) : LocaleToWide(sSource, sOut, nOutSize);
}

// Ignores the default character too: a character the target cannot hold ends the text instead of
// being replaced, and pUsedDefaultChar is left unwritten.
int WideCharToMultiByte(unsigned int nCodePage, uint32_t /*dwFlags*/, const wchar_t* sSource, int /*nSourceLength*/,
                        char* sOut, int nOutSize, const char* /*sDefaultChar*/, int* /*pUsedDefaultChar*/) {
    if (sOut == nullptr || nOutSize <= 0) return 0;
    if (sSource == nullptr) sSource = L"";
    return nCodePage == CP_UTF8 ? WideToUtf8(sSource, sOut, nOutSize) : WideToLocale(sSource, sOut, nOutSize);
}
