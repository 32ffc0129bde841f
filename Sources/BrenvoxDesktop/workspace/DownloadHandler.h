#pragma once

class QWebEngineDownloadRequest;

namespace brenvox {

// Where the web views' downloads go. Called inside QWebEngineProfile::downloadRequested: the
// handler must accept() or cancel() before it returns (Qt 6.4 deletes the request afterwards).
// A broken transfer comes back as a new request with the same id().
class DownloadHandler
{
public:
    virtual ~DownloadHandler() = default;
    virtual void downloadRequested(QWebEngineDownloadRequest *request) = 0;
};

} // namespace brenvox
