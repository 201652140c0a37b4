#include "GmpcPages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "GmpcFrame.h"
#include "GmpcPrivate.h"

namespace {

using I = PageItem;
using D = PageDevice;
using C = PageCache;

constexpr int PAGE_WRITE_DATA_POS = 6;  // after 2Dh and the panel
constexpr int IMC2_DATA_POS = 7;
constexpr int IMC2_FRAME_EXTRA = 9;  // bytes of a page reply around its data

constexpr int ItemSize(PageItem item) {
    switch (item) {
        case PageItem::Byte: return 1;
        case PageItem::Word: return 2;
        default: return 4;
    }
}

// The items one after the other from byte nFirst, entries 0, 1, ... in turn.
template <const auto& ITEMS>
constexpr auto Sequential(int nFirst) {
    std::array<PAGE_PLACE, std::size(ITEMS)> places {};
    int nPos = nFirst;
    for (size_t k = 0; k < places.size(); ++k) {
        places[k] = PAGE_PLACE {static_cast<uint8_t>(k), static_cast<uint8_t>(nPos), ITEMS[k]};
        nPos += ItemSize(ITEMS[k]);
    }
    return places;
}

// GIMAC3: page 0 ("Setting 1") and page 1 ("Setting 2"), the float cache.
// Page 1's first entry is read from its low byte alone.
constexpr PAGE_PLACE kGimac3Fill0[] = {{0, 9, I::Byte},  {1, 10, I::Byte}, {2, 11, I::Byte}, {3, 12, I::Byte},
                                       {4, 13, I::Byte}, {5, 14, I::Word}, {6, 16, I::Word}, {7, 18, I::Word}};
constexpr uint8_t kGimac3Prefix0[] = {0x01, 0x0A};
constexpr PAGE_PLACE kGimac3Send0[] = {{0, 8, I::Byte},  {1, 9, I::Byte},  {2, 10, I::Byte}, {3, 11, I::Byte},
                                       {4, 12, I::Byte}, {5, 13, I::Word}, {6, 15, I::Word}, {7, 17, I::Word}};
constexpr PAGE_PLACE kGimac3Fill1[] = {{0, 7, I::Byte}, {1, 8, I::Word}, {2, 10, I::Float}, {3, 14, I::Word}};
constexpr PAGE_PLACE kGimac3Send1[] = {{0, 6, I::Word}, {1, 8, I::Word}, {2, 10, I::Float}, {3, 14, I::Word}};

// IMC2: pages 0 and 1 ("Setting 1, 2"), page 2 ("Setting 3"), kept as bytes;
// the address picks the bytes of its value.
constexpr PAGE_PLACE kImc2Address0[] = {{0, 0, I::Byte}, {1, 1, I::Word}, {2, 3, I::Byte},  {3, 4, I::Byte},
                                        {4, 5, I::Byte}, {5, 6, I::Byte}, {6, 7, I::Byte},  {7, 8, I::Byte},
                                        {8, 9, I::Byte}, {9, 10, I::Byte}, {10, 11, I::Byte}};
constexpr PAGE_PLACE kImc2Address1[] = {{0, 0, I::Byte}, {1, 1, I::Byte}, {2, 2, I::Byte},  {3, 3, I::Byte},
                                        {4, 4, I::Byte}, {5, 5, I::Byte}, {6, 6, I::Byte},  {7, 7, I::Byte},
                                        {8, 8, I::Byte}, {9, 9, I::Word}, {10, 11, I::Byte}};
constexpr PAGE_PLACE kImc2Address2[] = {{0, 0, I::Word}, {1, 2, I::Word}, {2, 4, I::Word}};

// DPR panels: the items fill S0, S1, ... in frame order, from reply byte 7.
constexpr PageItem kDpr01[] = {I::Byte, I::Byte, I::Word, I::Word, I::Byte, I::Byte, I::Byte};
constexpr PageItem kDpr2[] = {I::Word, I::Word, I::Byte, I::Byte};
constexpr PageItem kDpr34[] = {I::Byte, I::Word, I::Word, I::Word, I::Word, I::Byte};
constexpr PageItem kDpr5[] = {I::Byte, I::Word, I::Word, I::Byte, I::Byte, I::Byte};
constexpr int DPR_DATA_POS = 7;
constexpr auto kDpr01Fill = Sequential<kDpr01>(DPR_DATA_POS);
constexpr auto kDpr01Send = Sequential<kDpr01>(PAGE_WRITE_DATA_POS);
constexpr auto kDpr2Fill = Sequential<kDpr2>(DPR_DATA_POS);
constexpr auto kDpr2Send = Sequential<kDpr2>(PAGE_WRITE_DATA_POS);
constexpr auto kDpr34Fill = Sequential<kDpr34>(DPR_DATA_POS);
constexpr auto kDpr34Send = Sequential<kDpr34>(PAGE_WRITE_DATA_POS);
constexpr auto kDpr5Fill = Sequential<kDpr5>(DPR_DATA_POS);
constexpr auto kDpr5Send = Sequential<kDpr5>(PAGE_WRITE_DATA_POS);

// WDC 3000 panels: F0 to F2 (panels 0 to 7) or S0, S1, ... in frame order, from reply byte 6.
constexpr PageItem kWdcFloats[] = {I::Float, I::Float, I::Float};
constexpr PageItem kWdc8[] = {I::Dword, I::Word, I::Byte, I::Byte, I::Byte, I::Byte};
constexpr PageItem kWdc9[] = {I::Byte, I::Byte, I::Word, I::Word, I::Word};
constexpr PageItem kWdc12Bytes[] = {I::Byte, I::Byte, I::Byte, I::Byte, I::Byte, I::Byte,
                                    I::Byte, I::Byte, I::Byte, I::Byte, I::Byte, I::Byte};
constexpr PageItem kWdc8Bytes[] = {I::Byte, I::Byte, I::Byte, I::Byte, I::Byte, I::Byte, I::Byte, I::Byte};
constexpr int WDC_DATA_POS = 6;
constexpr auto kWdcFloatsFill = Sequential<kWdcFloats>(WDC_DATA_POS);
constexpr auto kWdcFloatsSend = Sequential<kWdcFloats>(PAGE_WRITE_DATA_POS);
constexpr auto kWdc8Fill = Sequential<kWdc8>(WDC_DATA_POS);
constexpr auto kWdc8Send = Sequential<kWdc8>(PAGE_WRITE_DATA_POS);
constexpr auto kWdc9Fill = Sequential<kWdc9>(WDC_DATA_POS);
constexpr auto kWdc9Send = Sequential<kWdc9>(PAGE_WRITE_DATA_POS);
constexpr auto kWdc12BytesFill = Sequential<kWdc12Bytes>(WDC_DATA_POS);
constexpr auto kWdc12BytesSend = Sequential<kWdc12Bytes>(PAGE_WRITE_DATA_POS);
constexpr auto kWdc8BytesFill = Sequential<kWdc8Bytes>(WDC_DATA_POS);
constexpr auto kWdc8BytesSend = Sequential<kWdc8Bytes>(PAGE_WRITE_DATA_POS);

constexpr std::span<const PAGE_PLACE> NONE {};

constexpr SETTING_PAGE kPages[] = {
    // device    panel       cache            fill          prefix          send          address        len max
    {D::Gimac3,  Is(0),      C::Gimac3Float,  kGimac3Fill0, kGimac3Prefix0, kGimac3Send0, NONE,          0,  7},
    {D::Gimac3,  Is(1),      C::Gimac3Float,  kGimac3Fill1, {},             kGimac3Send1, NONE,          0,  3},
    {D::Imc2,    Is(0),      C::Imc2Bytes,    NONE,         {},             NONE,         kImc2Address0, 21, 10},
    {D::Imc2,    Is(1),      C::Imc2Bytes,    NONE,         {},             NONE,         kImc2Address1, 21, 10},
    {D::Imc2,    Is(2),      C::Imc2Bytes,    NONE,         {},             NONE,         kImc2Address2, 15, 2},
    {D::Dpr,     Span(0, 1), C::PanelInt,     kDpr01Fill,   {},             kDpr01Send,   NONE,          18, 6},
    {D::Dpr,     Is(2),      C::PanelInt,     kDpr2Fill,    {},             kDpr2Send,    NONE,          15, 3},
    {D::Dpr,     Span(3, 4), C::PanelInt,     kDpr34Fill,   {},             kDpr34Send,   NONE,          19, 5},
    {D::Dpr,     Is(5),      C::PanelInt,     kDpr5Fill,    {},             kDpr5Send,    NONE,          18, 5},
    {D::Wdc3000, Span(0, 7), C::Wdc3000Float, kWdcFloatsFill, {},           kWdcFloatsSend, NONE,        20, 2},
    {D::Wdc3000, Is(8),      C::PanelInt,     kWdc8Fill,    {},             kWdc8Send,    NONE,          18, 5},
    {D::Wdc3000, Is(9),      C::PanelInt,     kWdc9Fill,    {},             kWdc9Send,    NONE,          16, 4},
    {D::Wdc3000, Span(16, 17), C::PanelInt,   kWdc12BytesFill, {},          kWdc12BytesSend, NONE,       20, 11},
    {D::Wdc3000, Is(18),     C::PanelInt,     kWdc8BytesFill, {},           kWdc8BytesSend, NONE,        16, 7},
};

// Compile-time checks of the rows against the caches and the frames --------

constexpr int CacheEntries(PageCache cache) {
    switch (cache) {
        case PageCache::Gimac3Float: return GIMAC3_SETTING_COUNT;
        case PageCache::Imc2Bytes: return IMC2_SETTING_SIZE;
        case PageCache::Wdc3000Float: return WDC3000_SETTING_COUNT;
        case PageCache::PanelInt: return PANEL_SETTING_COUNT;
    }
    return 0;
}

// An item the cache can hold: a float cache takes any item (a byte or a word
// read as a number), an integer cache no float, the WDC 3000 float page floats only.
constexpr bool ItemFits(PageCache cache, PageItem item) {
    switch (cache) {
        case PageCache::Gimac3Float: return item != PageItem::Dword;
        case PageCache::Wdc3000Float: return item == PageItem::Float;
        case PageCache::PanelInt: return item != PageItem::Float;
        case PageCache::Imc2Bytes: return item == PageItem::Byte || item == PageItem::Word;
    }
    return false;
}

constexpr bool Names(std::span<const PAGE_PLACE> places, uint32_t dwEntry) {
    for (const PAGE_PLACE& p : places)
        if (p.nEntry == dwEntry) return true;
    return false;
}

constexpr bool PageFits(const SETTING_PAGE& page) {
    int nEntries = CacheEntries(page.cache);
    for (const PAGE_PLACE& p : page.fill)
        if (p.nEntry >= nEntries || !ItemFits(page.cache, p.item) || p.nPos + ItemSize(p.item) > RECV_BUF_SIZE) return false;
    // The page write keeps room for its inner and frame checksums.
    if (PAGE_WRITE_DATA_POS + static_cast<int>(page.prefix.size()) > SEND_BUF_SIZE - 2) return false;
    for (const PAGE_PLACE& p : page.send)
        if (p.nEntry >= nEntries || !ItemFits(page.cache, p.item) || p.nPos < PAGE_WRITE_DATA_POS + static_cast<int>(page.prefix.size()) ||
            p.nPos + ItemSize(p.item) > SEND_BUF_SIZE - 2)
            return false;
    for (const PAGE_PLACE& p : page.address)
        if (!ItemFits(page.cache, p.item) || p.nPos + ItemSize(p.item) > nEntries) return false;
    if (page.cache == PageCache::Imc2Bytes) {
        if (PAGE_WRITE_DATA_POS + IMC2_SETTING_SIZE > SEND_BUF_SIZE - 2) return false;
        // Every address a write may give has its bytes in the page.
        for (uint32_t a = 0; a <= page.dwMaxAddress; ++a)
            if (!Names(page.address, a)) return false;
        return true;
    }
    // The address is the entry: every one a write may give is read and written back.
    if (page.dwMaxAddress >= static_cast<uint32_t>(nEntries)) return false;
    for (uint32_t a = 0; a <= page.dwMaxAddress; ++a)
        if (!Names(page.fill, a) || !Names(page.send, a)) return false;
    return true;
}

constexpr bool AllPagesFit() {
    return std::all_of(std::begin(kPages), std::end(kPages), PageFits);
}
static_assert(AllPagesFit(), "a setting page does not fit its cache or its frames");

// The placing -----------------------------------------------------------------

// A value of the reply in the item's form (it lies inside the reply).
uint32_t ItemBits(const ReplyView& reply, const PAGE_PLACE& p) {
    switch (p.item) {
        case PageItem::Byte: return reply.At(p.nPos);
        case PageItem::Word: return reply.BE16(p.nPos);
        default: return reply.BE32(p.nPos);
    }
}

void PutBits(uint8_t* pFrame, const PAGE_PLACE& p, uint32_t dwBits) {
    for (int n = ItemSize(p.item) - 1, k = p.nPos; n >= 0; --n, ++k) pFrame[k] = static_cast<uint8_t>(dwBits >> (8 * n));
}

uint32_t FloatBits(float f) {
    uint32_t dw;
    static_assert(sizeof dw == sizeof f);
    memcpy(&dw, &f, sizeof dw);
    return dw;
}

int FillImc2(GMPC_PRIVATE_STRUCT* pPriv, const ReplyView& reply) {
    int nLen = reply.Size() - IMC2_FRAME_EXTRA;
    pPriv->nImc2SettingLen = std::min(nLen, IMC2_SETTING_SIZE);
    for (int i = 0; i < pPriv->nImc2SettingLen; ++i) pPriv->byImc2Setting[i] = reply.At(IMC2_DATA_POS + i);
    return PROTOCOL_DONE;
}

}  // namespace

const SETTING_PAGE* FindSettingPage(PageDevice device, int nPanel) {
    if (nPanel < 0) return nullptr;
    for (const SETTING_PAGE& page : kPages)
        if (page.device == device && page.panel.Holds(static_cast<uint32_t>(nPanel))) return &page;
    return nullptr;
}

int FillSettingPage(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page) {
    ReplyView reply = ReceivedReply(pPort);
    if (reply.Size() < page.nMinLen) return PROTOCOL_BAD_REPLY;
    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    if (page.cache == PageCache::Imc2Bytes) return FillImc2(pPriv, reply);
    for (const PAGE_PLACE& p : page.fill) {
        if (!reply.Has(p.nPos, ItemSize(p.item))) continue;
        switch (page.cache) {
            case PageCache::Gimac3Float:
                pPriv->fGimac3Setting[p.nEntry] =
                    p.item == PageItem::Float ? BufToFloatData(reply.Bytes() + p.nPos) : static_cast<float>(ItemBits(reply, p));
                break;
            case PageCache::Wdc3000Float: pPriv->fWdc3000Setting[p.nEntry] = BufToFloatData(reply.Bytes() + p.nPos); break;
            case PageCache::PanelInt: pPriv->nPanelSetting[p.nEntry] = static_cast<int32_t>(ItemBits(reply, p)); break;
            case PageCache::Imc2Bytes: break;
        }
    }
    return PROTOCOL_DONE;
}

void SetSettingEntry(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page, uint32_t dwAddress, double dValue) {
    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    switch (page.cache) {
        case PageCache::Gimac3Float: pPriv->fGimac3Setting[dwAddress % GIMAC3_SETTING_COUNT] = static_cast<float>(dValue); break;
        case PageCache::Wdc3000Float: pPriv->fWdc3000Setting[dwAddress] = static_cast<float>(dValue); break;
        case PageCache::PanelInt:
            pPriv->nPanelSetting[dwAddress] = static_cast<int32_t>(static_cast<uint32_t>(TruncToInt64(dValue)));
            break;
        case PageCache::Imc2Bytes:
            for (const PAGE_PLACE& p : page.address)
                if (p.nEntry == dwAddress) PutBits(pPriv->byImc2Setting, p, static_cast<uint16_t>(TruncToInt64(dValue)));
            break;
    }
}

int PutSettingPage(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page, uint8_t* pFrame) {
    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    int nEnd = PAGE_WRITE_DATA_POS;
    if (page.cache == PageCache::Imc2Bytes) {
        int n = pPriv->nImc2SettingLen;
        memcpy(pFrame + nEnd, pPriv->byImc2Setting, static_cast<size_t>(n));
        return nEnd + n;
    }
    for (uint8_t b : page.prefix) pFrame[nEnd++] = b;
    for (const PAGE_PLACE& p : page.send) {
        uint32_t dwBits = 0;
        switch (page.cache) {
            case PageCache::Gimac3Float: {
                float f = pPriv->fGimac3Setting[p.nEntry];
                dwBits = p.item == PageItem::Float ? FloatBits(f) : static_cast<uint32_t>(TruncToInt64(f));
                break;
            }
            case PageCache::Wdc3000Float: dwBits = FloatBits(pPriv->fWdc3000Setting[p.nEntry]); break;
            case PageCache::PanelInt: dwBits = static_cast<uint32_t>(pPriv->nPanelSetting[p.nEntry]); break;
            case PageCache::Imc2Bytes: break;
        }
        PutBits(pFrame, p, dwBits);
        nEnd = std::max(nEnd, p.nPos + ItemSize(p.item));
    }
    return nEnd;
}
