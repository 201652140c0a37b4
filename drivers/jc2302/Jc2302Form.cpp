#include "Jc2302Form.h"

#include "Jc2302Private.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

const JC2302_FORM kJc2302Normal = {&JcReadKind::cCommand, &JcReadKind::acceptNormal, kNormalWrites};
const JC2302_FORM kJc2302Extended = {&JcReadKind::cExtCommand, &JcReadKind::acceptExtended, kExtendedWrites};

namespace {

bool Matches(const char* sKind, const JcWriteKind& kind) {
    return sKind != nullptr && strncasecmp(sKind, kind.sEntry, kind.nCompare) == 0;
}

}  // namespace

const JcWriteKind* getWriteCommand(const JC2302_FORM& form, const char* sKind, bool bBlock) {
    if (bBlock) return Matches(sKind, kMotionBlock) ? &kMotionBlock : nullptr;
    for (int k = 0; k < WRITE_KIND_COUNT; ++k)
        if (Matches(sKind, form.pWriteKinds[k])) return &form.pWriteKinds[k];
    return nullptr;
}

void WriteCommandText(const JC2302_FORM& form, char* sOut, int nRoom) {
    if (nRoom <= 0) return;
    size_t nSize = static_cast<size_t>(nRoom);
    snprintf(sOut, nSize, "%s", "Please Input Write Command. Command = ");
    const char* sSep = "";
    for (int k = 0; k < WRITE_KIND_COUNT; ++k) {
        const JcWriteKind& kind = form.pWriteKinds[k];
        if (!kind.bListed) continue;
        size_t nLen = strlen(sOut);
        snprintf(sOut + nLen, nSize - nLen, "%s%.*s", sSep, static_cast<int>(kind.nCompare), kind.sEntry);
        sSep = ", ";
    }
    strncat(sOut, ".", nSize - strlen(sOut) - 1);
}

void* NewJc2302State(LOCAL_PORT_STRUCT* pPort, const void* pForm) {
    auto* pPriv = static_cast<JC2302_PRIVATE_STRUCT*>(NewStateOf<JC2302_PRIVATE_STRUCT>(pPort, pForm));
    pPriv->pReadKind = &kReadKinds[0];
    pPriv->pAccept = &(kReadKinds[0].*pPriv->pForm->pReadAccept);
    return pPriv;
}
