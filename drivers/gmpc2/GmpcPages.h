// The setting pages of every device behind the GMPC-II master, one table of
// page rows over the four caches of the port's state: a page read fills its
// cache entries from the reply, a setting write replaces one entry, and the
// page write sends the cache entries back.  Where each entry lies in which
// frame is written in the rows; the exchanges that carry the pages are the
// devices' own (GmpcWriteWord.cpp for GIMAC3 and IMC2, the panel exchange of
// GmpcModule.cpp for DPR and WDC 3000).  Every row is checked against its
// cache and the frame buffers when the plug-in is compiled.
#pragma once

#include <cstdint>
#include <span>

#include "GmpcDecode.h"
#include "dll_lib.h"

// The devices with setting pages.
enum class PageDevice : uint8_t { Gimac3, Imc2, Dpr, Wdc3000 };

// The cache a page fills, in the port's state (GmpcPrivate.h).
enum class PageCache : uint8_t {
    Gimac3Float,   // fGimac3Setting
    Imc2Bytes,     // byImc2Setting and nImc2SettingLen: the page's bytes as the device sent them
    Wdc3000Float,  // fWdc3000Setting
    PanelInt,      // nPanelSetting
};

// How an entry lies in a frame: a byte (an integer entry's low byte), a word
// (its low 16 bits, high byte first), a double word (high first) or an IEEE
// single (a float entry as it is).  A float cache entry written as a byte or
// a word is its truncation toward zero.
enum class PageItem : uint8_t { Byte, Word, Dword, Float };

// Entry nEntry of the page's cache at byte nPos of a frame.  For the IMC2
// pages nEntry is the write's address and nPos the byte of the page where
// its value goes.
struct PAGE_PLACE {
    uint8_t nEntry;
    uint8_t nPos;
    PageItem item;
};

struct SETTING_PAGE {
    PageDevice device;
    GMPC_RANGE panel;
    PageCache cache;
    std::span<const PAGE_PLACE> fill;     // where the entries lie in the page read's reply
    std::span<const uint8_t> prefix;      // fixed bytes of the page write from byte 6
    std::span<const PAGE_PLACE> send;     // where the entries lie in the page write
    std::span<const PAGE_PLACE> address;  // IMC2: where a write's address puts its value in the page bytes
    int nMinLen;                          // reply length the page read needs to fill the cache
    uint32_t dwMaxAddress;                // highest address a write may give
};

// The page of a device's panel (or page number), or null.
const SETTING_PAGE* FindSettingPage(PageDevice device, int nPanel);

// The cache filled from the complete reply: 1, or 1000 (the cache as it was)
// when the reply is shorter than the page needs.  An entry whose bytes did
// not arrive keeps its value.  The IMC2 pages keep the data bytes from
// byte 7 up to the two checksums, at most 20.
int FillSettingPage(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page);

// The entry the address names replaced by the value: a float cache entry by
// the value, an integer entry by its truncation (low 32 bits), the IMC2
// page's bytes by the truncation's low 16 bits (or low byte).
void SetSettingEntry(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page, uint32_t dwAddress, double dValue);

// Writes the page's prefix and entries into the frame from byte 6 (the IMC2
// pages: their bytes as read); the index one past the last byte written.
int PutSettingPage(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page, uint8_t* pFrame);
