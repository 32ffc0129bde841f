// A library of its own, loaded only when a window is made ready for the web view: the executable
// links no Qt Quick, whose libraries would cost every start (the login screen's too) their symbol
// binding before the first paint.
#include "workspace/QuickGraphicsApi.h"

#include <QQuickWidget>

extern "C" Q_DECL_EXPORT QWidget *brenvoxCreateWebContentProbe(QWidget *parent)
{
    brenvox::chooseWebEngineGraphicsApi();
    return new QQuickWidget(parent);
}
