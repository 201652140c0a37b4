// The replay model: answers scripted requests with scripted answers.
//
// Script format, one item a line:
//   > 01 03 00 00 00 0A C5 CD     a request: hex bytes (blanks optional)
//   < 01 03 14 00 01 ...          its answer; several '<' lines are joined
//   > "!006010" 2C 0D 0A          quoted text may stand between hex bytes
//                                 (escapes \r \n \t \\ \" and \xHH)
//   # comment                     blank lines and '#' lines are skipped
// A request with no '<' line gets no answer. A received request is matched first against
// the next scripted request, then against all of them in order; the one matched is
// answered and the one after it becomes the next (after the last one: the first again).
// Bytes that cannot begin any scripted request are thrown away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace vxsim {

struct ReplayStep {
    Bytes request;
    Bytes answer;
    bool answered = false;
};

class ReplayModel : public Model {
public:
    // Throws std::runtime_error naming the line of a malformed script.
    static ReplayModel fromText(std::string_view script);
    static ReplayModel fromFile(const std::string& path);

    const std::vector<ReplayStep>& steps() const { return steps_; }

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;

private:
    explicit ReplayModel(std::vector<ReplayStep> steps) : steps_(std::move(steps)) {}
    std::optional<std::size_t> match(ByteView pending, bool& prefix) const;

    std::vector<ReplayStep> steps_;
    std::size_t next_ = 0;
};

}  // namespace vxsim
