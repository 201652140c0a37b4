// The write rules of a port's plug-in as every face asks for them
// (face/write.h's WriteChecker), on the one parser and validator of
// write_request.h.
#pragma once

#include "write.h"
#include "write_request.h"

namespace vxhost {

class TargetWriteChecker final : public WriteChecker {
public:
    explicit TargetWriteChecker(WriteTarget target) : target_(std::move(target)) {}
    WriteRequest check(WriteOperation operation, const WriteTexts& texts) const override {
        return parseWrite(operation, texts, target_);
    }
    JsonWrite checkJson(std::string_view text) const override { return parseWriteJson(text, target_); }
    const WriteTarget& target() const { return target_; }

private:
    WriteTarget target_;
};

// The rules of a write to no particular plug-in: addresses as written, a bit 0 or 1.
const WriteChecker& plainWrites();

}  // namespace vxhost
