// An HTTP server for the upload routes alone, as the web back end's server calls them: one request
// head a connection, a body of at most 10485760 bytes read before the handler. For the tests and
// the benchmark.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <boost/asio/read.hpp>
#include <boost/regex.hpp>

#include "CHTTPInterface.h"
#include "SocketHarness.h"
#include "UploadRoutes.h"

class UploadServer : public LoopbackServer {
  public:
    explicit UploadServer(UploadRoutes& routes) : routes(routes) { start(); }
    ~UploadServer() override { stop(); }

  private:
    void onAccepted(boost::asio::ip::tcp::socket socket) override {
        readNext(std::make_shared<HttpSession>(boost::beast::tcp_stream(std::move(socket))));
    }
    void readNext(const std::shared_ptr<HttpSession>& session) {
        auto parser = std::make_shared<boost::beast::http::request_parser<boost::beast::http::empty_body>>();
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());  // none counts as 0 in this Beast
        boost::beast::http::async_read_header(
            session->stream(), session->buffer(), *parser,
            [this, session, parser](const boost::system::error_code& ec, std::size_t) {
                if (ec)
                    return;
                session->request() = parser->get().base();
                const auto length = parser->content_length();
                const std::size_t have = session->buffer().size();
                if (length && *length <= 10485760 && *length > have) {
                    if (session->header("Expect") == "100-continue") {
                        session->write("HTTP/1.1 100 Continue\r\n\r\n");
                    }
                    boost::asio::async_read(
                        session->stream(), session->buffer().prepare(*length - have),
                        [this, session](const boost::system::error_code& ec, std::size_t got) {
                            session->buffer().commit(got);
                            if (!ec)
                                dispatch(session);
                        });
                } else {
                    dispatch(session);
                }
            });
    }
    void dispatch(const std::shared_ptr<HttpSession>& session) {
        const std::string path(session->request().target());
        static const std::pair<const char*, http_manager_consts::ERequest> table[] = {
            {"^/update", http_manager_consts::FIRMWARE},
            {"^/updateMCF", http_manager_consts::MCF},
            {"^/updatessl", http_manager_consts::SSL},
            {"^/upload/(.*)$", http_manager_consts::FILE}};
        for (const auto& [pattern, kind] : table) {
            boost::smatch match;
            if (boost::regex_match(path, match, boost::regex(pattern))) {
                session->matches().assign(match.begin(), match.end());
                routes.upload(session, kind);
                return;
            }
        }
        write(*session, calder_errors::eNotFound, "no route", path);
    }
    UploadRoutes& routes;
};
