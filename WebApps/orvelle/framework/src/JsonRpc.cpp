#include "framework/JsonRpc.h"

#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "framework/Http.h"
#include "framework/Json.h"
#include "framework/Service.h"

namespace orvelle::framework {

namespace {

std::string reply(const Json::Value& id, const Json::Value& result, const Json::Value& error) {
    Json::Value out(Json::objectValue);
    out["id"] = id;
    out["result"] = result;
    out["error"] = error;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, out);
}

}  // namespace

void JsonRpcServer::bind(const std::string& name, NoArgument method) {
    _methods[name] = Method{std::move(method), {}};
}

void JsonRpcServer::bind(const std::string& name, OneString method) {
    _methods[name] = Method{{}, std::move(method)};
}

std::string JsonRpcServer::call(const std::string& body) {
    const Json::CharReaderBuilder builder = boundedJsonReader();
    Json::Value request;
    std::string errors;
    std::istringstream in(body);
    if (!parseBoundedJson(builder, in, request, errors) || !request.isObject())
        return reply(Json::Value(), Json::Value(), "Invalid JSON-RPC request");
    const Json::Value id = request.get("id", Json::Value());
    const Json::Value& method = request["method"];
    const Json::Value& params = request["params"];
    if (!method.isString() || !params.isArray())
        return reply(id, Json::Value(), "Invalid JSON-RPC request");
    if (id.isNull())
        return reply(id, Json::Value(), "The notification call is not supported");
    const auto it = _methods.find(method.asString());
    if (it == _methods.end())
        return reply(id, Json::Value(), "Method not found");
    try {
        if (it->second.none) {
            if (params.size() != 0)
                throw CallError("Invalid parametres number");
            return reply(id, it->second.none(), Json::Value());
        }
        if (params.size() != 1)
            throw CallError("Invalid parametres number");
        if (!params[0].isString())
            throw CallError("Invalid parameter type");
        return reply(id, it->second.one(params[0].asString()), Json::Value());
    } catch (const CallError& e) {
        return reply(id, Json::Value(), e.what());
    }
}

bool JsonRpcServer::main(const std::string&) {
    Request& r = request();
    Response& out = response();
    out.setHeader("Content-Type", "application/json");
    if (r.method != "POST") {
        out.status = 405;
        out.setHeader("Allow", "POST");
        out.body = reply(Json::Value(), Json::Value(), "Only POST is served");
        return true;
    }
    if (mediaType(r.contentType) != "application/json") {
        out.status = 415;
        out.body = reply(Json::Value(), Json::Value(), "Content type must be application/json");
        return true;
    }
    const std::string origin = r.header("Origin");
    if (!origin.empty()) {
        const std::string scheme =
            r.environment.count("HTTPS") && r.environment.at("HTTPS") == "on" ? "https" : "http";
        if (origin != scheme + "://" + r.header("Host")) {
            out.status = 403;
            out.body = reply(Json::Value(), Json::Value(), "Cross-origin call refused");
            return true;
        }
    }
    try {
        out.body = call(r.body);
    } catch (const HttpStatusError& e) {
        out.status = e.status;
        out.body.clear();
    }
    return true;
}

}  // namespace orvelle::framework
