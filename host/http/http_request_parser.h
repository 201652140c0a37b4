// The reader of one request from a client's bytes: Beast's HTTP/1 parser
// (the request line, the fields, a body by its length or in chunks), with the
// request kept as the server's own HttpRequest, and nothing in it that can
// throw on what a client sends.  The head is bounded (the parser's header
// limit) and so are the trailer fields of a chunked body: they count towards
// the same limit as the head, and are read and then dropped, not kept among the
// request's headers.  The Host fields of the head are counted.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "http_server.h"

namespace vxhost {

class HttpRequestParser final : public boost::beast::http::basic_parser<true> {
public:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using field = boost::beast::http::field;

    HttpRequestParser(std::size_t headBytes, std::size_t bodyBytes) : headBytes_(headBytes) {
        header_limit(static_cast<std::uint32_t>(headBytes));
        body_limit(bodyBytes);
        eager(true);
    }

    // Once is_done(): the request, with the whole target as `path`.
    HttpRequest& request() { return request_; }
    unsigned version() const { return version_; }
    std::size_t hostFields() const { return hosts_; }

private:
    // What a part takes at least in the client's bytes (a field: its name,
    // value, ':' and the line end), so that a head the parser takes is never
    // counted as longer than the limit.
    void count(std::size_t bytes, error_code& ec) {
        used_ += bytes;
        if (used_ > headBytes_) ec = boost::beast::http::error::header_limit;
    }

    void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                         error_code& ec) override {
        request_.method = std::string(method);
        request_.path = std::string(target);
        version_ = static_cast<unsigned>(version);
        count(method.size() + target.size() + 12, ec);  // "M T HTTP/1.1\r\n"
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(field name, string_view nameText, string_view value, error_code& ec) override {
        count(nameText.size() + value.size() + 3, ec);
        if (ec || trailer_) return;
        if (name == field::host) ++hosts_;
        request_.headers.emplace_back(std::string(nameText), std::string(value));
    }
    void on_header_impl(error_code&) override { trailer_ = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override {
        request_.body.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        request_.body.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    std::size_t headBytes_;
    std::size_t used_ = 0;
    bool trailer_ = false;
    HttpRequest request_;
    unsigned version_ = 11;
    std::size_t hosts_ = 0;
};

}  // namespace vxhost
