// Export of every exportable receiver setting as one JSON document, and its import: each is one
// internal request on the export template, carried out by the parameter manager.
#pragma once

#include <memory>
#include <string>

#include "IRequestManager.h"

class Dispatcher;

// Hands the internal request's answer to the user's waiting request.
class ExportReceiverInterface : public IReceiveInterface {
  public:
    // An import lists every setting the receiver refused; an export only what kept it from the
    // receiver.
    ExportReceiverInterface(const std::string& user, std::shared_ptr<ClientRequest> request,
                            bool import = false);
    ~ExportReceiverInterface() override;
    bool send(const std::string& text, const std::string& url, Permission::EPermissionType method) override;
    bool sendError(const ErrorStructVector& errors, const std::string& url) override;
    using IReceiveInterface::send;

  private:
    std::shared_ptr<ClientRequest> m_request;
    bool m_import = false;
};

class CImportExportManager : public IRequestManager {
  public:
    CImportExportManager(TemplateManager& templates, IFirmwareAdapter* link, Dispatcher* dispatcher);
    ~CImportExportManager() override;

    bool addClientRequest(std::shared_ptr<ClientRequest> request) override;
    using IRequestManager::addClientRequest;
    void connectCallback() override {}

    void HandleExport(Permission::EPermissionType method, std::shared_ptr<ClientRequest> request);
    void HandleImport(Permission::EPermissionType method, std::shared_ptr<ClientRequest> request);
    bool doSend(std::shared_ptr<ClientRequest> request);
    void onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason);
    using IRequestManager::onRequestFinished;

  private:
    void handle(Permission::EPermissionType method, Permission::EPermissionType accepted, const char* name,
                std::shared_ptr<ClientRequest> request);

    Dispatcher* m_dispatcher;
};
