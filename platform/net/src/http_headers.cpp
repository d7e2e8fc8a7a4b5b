/*
 * Turns an answer's header lines, fed one at a time, into a status, a reason and a list of fields
 * that can be looked up by name. Feed carries the state: a status line starts over, field lines
 * add to the list, a blank line completes the block, and fields after that (trailers) are not
 * stored until another status line comes. Complete and valid are separate, so a caller has to
 * check both.
 */
#include "http_headers.h"

namespace net::detail {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::optional<uint64_t> ParseDecimal(std::string_view text)
{
    // Nineteen digits at most reach 9999999999999999999, which still fits 64 unsigned bits, so the
    // sum below cannot wrap and one range check after the loop is enough.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX))
        return std::nullopt;
    return v;
}

bool HeaderBlock::Feed(std::string_view line)
{
    if (line.size() > kMaxLine) {
        valid_ = false;
        return complete_;
    }
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
        body.remove_suffix(1);
    if (body.size() >= 5 && body.substr(0, 5) == "HTTP/") {
        // A new answer: an interim one or the next hop of a redirect.
        complete_ = false;
        valid_ = true;
        fields_.clear();
        statusLine_ = std::string(body);
        reason_.clear();
        status_ = 0;
        size_t sp = body.find(' ');
        // The code must be three digits after the first blank, followed by a blank or the end.
        // "HTTP/1.1 200 OK" has sp = 8, the code at 9 to 11 and the reason from 13; "HTTP/2 200"
        // passes with an empty reason.
        if (sp == std::string_view::npos || body.size() < sp + 4) {
            valid_ = false;
            return false;
        }
        std::string_view code = body.substr(sp + 1, 3);
        auto n = ParseDecimal(code);
        if (!n || *n < 100 || *n > 999 || (body.size() > sp + 4 && body[sp + 4] != ' ')) {
            valid_ = false;
            return false;
        }
        status_ = static_cast<int>(*n);
        if (body.size() > sp + 5)
            reason_ = std::string(body.substr(sp + 5));
        return false;
    }
    if (body.empty()) {
        if (status_ != 0)
            complete_ = true;
        return complete_;
    }
    if (status_ == 0 || complete_)
        return complete_;
    if (fields_.size() >= kMaxFields) {
        valid_ = false;
        return false;
    }
    size_t colon = body.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        valid_ = false;
        return false;
    }
    fields_.emplace_back(std::string(Trim(body.substr(0, colon))), std::string(Trim(body.substr(colon + 1))));
    return false;
}

std::optional<std::string> HeaderBlock::Field(std::string_view name) const
{
    // Searched from the back, so the last of several equal names wins.
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if (SameNoCase(it->first, name))
            return it->second;
    return std::nullopt;
}

std::optional<uint64_t> HeaderBlock::ContentLength() const
{
    auto v = Field("Content-Length");
    if (!v)
        return std::nullopt;
    // A chunked answer's length is not known beforehand, whatever it says.
    auto te = Field("Transfer-Encoding");
    // "identity" means no transfer coding, so the announced length still counts.
    if (te && !SameNoCase(Trim(*te), "identity"))
        return std::nullopt;
    return ParseDecimal(*v);
}

std::string HeaderBlock::Raw() const
{
    std::string out = statusLine_ + "\r\n";
    for (auto& [k, v] : fields_)
        out += k + ": " + v + "\r\n";
    return out + "\r\n";
}

} // namespace net::detail
