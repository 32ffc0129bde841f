#pragma once

// A Session's options against the reference server: its API base, its CA as the only trusted
// root, an empty token store in memory unless one is given, and `opener` for LINE Login. Tests
// change what they need before they build the Session. Only for tests that link BrenvoxDesktop
// and BrenvoxDevServerLib.
//
//     m_session = std::make_unique<Session>(test::devServerSessionOptions(*m_server, &m_opener));

#include "DevServer.h"
#include "TokenStore.h"
#include "session/Session.h"

#include <memory>

namespace brenvox::test {

inline SessionOptions devServerSessionOptions(const devserver::DevServer &server, SystemOpener *opener,
                                              std::shared_ptr<TokenStoring> tokens = {})
{
    SessionOptions options;
    options.apiBase = QUrl(server.apiBase());
    options.tokens = tokens ? std::move(tokens) : std::make_shared<MemoryTokenStore>();
    options.sslConfiguration = server.clientSslConfiguration();
    options.opener = opener;
    return options;
}

} // namespace brenvox::test
