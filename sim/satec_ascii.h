// The SATEC RPT091 meter in its ASCII command form.
//
// Frame (requests and replies), n bytes:
//   0 "!"  1..3 n-4 as three digits  4..5 station mod 100  6 command  7..n-4 data
//   n-3 checksum character  n-2 CR  n-1 LF
// A request with a wrong checksum, without CR LF or for another station gets no answer.
//
// Reads (request data -> reply data, reply byte positions in brackets):
//   '0'  -            -> measurement block, 47 right-aligned decimal fields [7..243]
//   '1'  id (3)       -> id [7..9], "0000" [10..13], value "%06d" or "%06.1f" for U14 [14..19]
//   '3'  -            -> status bytes 0A01h..0A04h as hex [7..14], status byte 0A00h [15..16]
//   '9'  -            -> version "%03d" [7..9]
//   'S'  -            -> seven "%02d" clock pairs: s, min, h, day, month, year, weekday [7..20]
//   'D'  ch (2 hex)   -> ch [7..8], input byte [9..10]                      (ch 0..3)
//   'G'  ch           -> ch [7..8], mode [9..10], pulse word [11..14]        (ch 0..3)
//   'B'  ch           -> ch [7..8], three double words [9..32]    AO  (ch 0..15)
//   'C'  ch           -> ch [7..8], three double words [9..32]    ACH (ch 0..13)
//   'A'  addr (4) n (2) -> n (2) [7..8], n double words from [9]        (n 1..30)
//   'X'  addr (4) n (2) -> n (2) [7..8], n words or bytes from [9]      (n 1..61)
// Writes (acknowledged with an empty reply of the same command):
//   '2' id "0000" value(6)   '4' 1|2   '8' -   'a' addr(4) dword(8)
//   'x' addr(4) n(2) n values of 2, 4 or 8 hex digits   'd' ch value(2)
//   'g' ch mode(2) word(4)   'T' seven "%02d" clock pairs
// Address spaces: 'A' 8000h+ DEFINE, 8200h+ ALARM, below 8000h the register of that
// address (DIRECT); 'X' 7D00h+ ESR, 7E00h+ ASR, 7F00h+ OPTION, 8100h+ MAP, 8400h+ RELAY,
// 8500h+ COMM (words), below 7D00h the low byte of the register of that address (VARIABLE).
// Errors: "X" at byte 7 and a letter at byte 8: M unknown command or wrong data length,
// P bad address, count or value, K a write while the meter is in program mode.
#pragma once

#include <string>
#include <string_view>

#include "model.h"
#include "satec_meter.h"

namespace vxsim::satec {

class AsciiForm : public Model {
public:
    AsciiForm(Meter& meter, int station, bool programMode = false)
        : meter_(meter), station_(station % 100), programMode_(programMode) {}

    // A complete frame for `station` with command `command` and `data`.
    static Bytes frame(int station, char command, std::string_view data);

    // The last digit of the data changed (an answer without data: its checksum
    // character), the checksum left as it was.
    Bytes corrupt(Bytes answer) const override;
    Bytes seal(Bytes answer) const override;
    Bytes foreign(Bytes answer) const override;

    // Handlers give the reply data, or an error letter.
    struct Result {
        char error = 0;
        std::string data;
    };

protected:
    Scan scan(ByteView pending) const override;
    std::optional<Bytes> answer(ByteView request) override;
    void step() override { meter_.advance(); }

private:
    Result measurementBlock(std::string_view data);
    Result setupRead(std::string_view data);
    Result statusRead(std::string_view data);
    Result versionRead(std::string_view data);
    Result clockRead(std::string_view data);
    Result diRead(std::string_view data);
    Result pulseRead(std::string_view data);
    Result aoRead(std::string_view data);
    Result achRead(std::string_view data);
    Result windowRead(std::string_view data, char command, std::uint32_t maxItems);
    Result dwordRead(std::string_view data);
    Result listRead(std::string_view data);
    Result setupWrite(std::string_view data);
    Result clearWrite(std::string_view data);
    Result resetWrite(std::string_view data);
    Result dwordWrite(std::string_view data);
    Result listWrite(std::string_view data);
    Result diWrite(std::string_view data);
    Result pulseWrite(std::string_view data);
    Result clockWrite(std::string_view data);
    Result channelTriples(std::string_view data, std::uint16_t base, int channels);

    struct Command {
        char code;
        int dataLength;  // < 0: any, checked by the handler
        bool write;
        Result (AsciiForm::*handler)(std::string_view);
    };
    static const Command kCommands[];

    Meter& meter_;
    int station_;
    bool programMode_;
};

}  // namespace vxsim::satec
