// The answer's header lines as a server sends them: a status line, fields, a blank
// line. Outside data: every line is bounded and numbers are parsed strictly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net::detail {

class HeaderBlock {
public:
    // Longest line and most fields kept; more makes the answer invalid.
    static constexpr size_t kMaxLine = 16 * 1024;
    static constexpr size_t kMaxFields = 200;

    // One line with or without its CR LF. A status line starts a new block (a
    // redirect's or an interim answer's fields are forgotten); true once a blank
    // line ends the block.
    bool Feed(std::string_view line);
    bool Complete() const { return complete_; }
    bool Valid() const { return valid_; }
    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    // The last field of that name (case-insensitive).
    std::optional<std::string> Field(std::string_view name) const;
    // Content-Length when present and a plain decimal number below 2^63.
    std::optional<uint64_t> ContentLength() const;
    // Status line and fields, each ended by CR LF, then a blank line.
    std::string Raw() const;

private:
    bool complete_ = false;
    bool valid_ = true;
    int status_ = 0;
    std::string statusLine_;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Strict decimal: digits only, no sign or blanks, at most 2^63 - 1.
std::optional<uint64_t> ParseDecimal(std::string_view text);

} // namespace net::detail
