#pragma once

#include <QLoggingCategory>

namespace brenvox {

// Off unless QT_LOGGING_RULES turns it on: one line per change of the load cycle or the overlay,
// and every message refused. Never a token, a handoff code or a message's text.
Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)

} // namespace brenvox
