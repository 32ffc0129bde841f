// Stand-in until the screens land.
#include "RootView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brenvox {

// The context is stored by value: its object pointers are shared with the caller, not owned.
RootView::RootView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    // Parented to this widget, the layout becomes its layout; the label is centred.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("brenvox"), this), 0, Qt::AlignCenter);
}

RootView::~RootView() = default;

} // namespace brenvox
