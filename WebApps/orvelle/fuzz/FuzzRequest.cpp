// Fuzz target: a page request's outside parts (query, url-encoded body, Authorization header,
// token) through the parsers, the login check, the general form and its view.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzScratch.h"
#include "data/General.h"
#include "framework/Auth.h"
#include "framework/Http.h"
#include "framework/Service.h"
#include "framework/View.h"
#include "views/Views.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fw = orvelle::framework;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Lines: query, Authorization header, content type; the rest is the body.
    std::string parts[3];
    std::size_t at = 0;
    for (std::string& part : parts) {
        const std::size_t end = input.find('\n', at);
        if (end == std::string::npos) {
            part = input.substr(at);
            at = input.size();
        } else {
            part = input.substr(at, end - at);
            at = end + 1;
        }
    }
    fw::Request r;
    r.method = size % 2 ? "POST" : "GET";
    r.path = "/config/";
    r.query = parts[0];
    r.environment["HTTP_AUTHORIZATION"] = parts[1];
    r.environment["REQUEST_URI"] = "/config/";
    r.contentType = parts[2];
    const std::string body = input.substr(at);
    r.get = fw::parseUrlEncoded(r.query);
    // Bodies as the service reads them, files into a scratch spool.
    static const std::string spool = [] {
        char folder[] = "/tmp/fuzz-orvelle-XXXXXX";
        const std::string made = ::mkdtemp(folder) ? folder : "";
        removeAtExitForFuzzing(made);
        return made;
    }();
    static fw::Service service(fw::Settings{});
    service.setSpoolFolder(spool);
    std::size_t offset = 0;
    fw::Context context;
    context.request = std::move(r);
    (void)service.readBody(context.request, body.size(), [&](char* buffer, std::size_t n) -> long {
        // Small pieces, so delimiters and headers fall across reads.
        const std::size_t take = std::min<std::size_t>({n, body.size() - offset, 7 + offset % 13});
        std::memcpy(buffer, body.data() + offset, take);
        offset += take;
        return static_cast<long>(take);
    });
    fw::Request& req = context.request;
    (void)fw::urlDecode(body);

    static fw::DigestAuth login([] { return fw::DigestAuth::ha1("admin", "fuzz"); });
    (void)login.check(req);
    (void)login.csrfOk(req);

    orvelle::data::General record;
    record.form.load(req);
    record.form.validate();
    fw::File upload;
    upload.name("fwupload");
    upload.limits(1, 1 << 20);
    upload.addMagic("\xd0\x0d\xfe\xed");
    upload.load(req);
    upload.validate();
    record.page_title = req.getValue("title");
    record.status_url = req.postValue("_1");
    std::ostringstream page;
    fw::ViewPool::instance().render("orvelle", "General", page, record);
    return 0;
}
