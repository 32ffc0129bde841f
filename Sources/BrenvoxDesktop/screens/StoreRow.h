#pragma once

#include <QPushButton>
#include <optional>

class QLabel;

namespace brenvox {

class Spinner;
class StoreIconImage;

// One store as a clickable row: its icon (or a tinted square with its first letter), its name,
// and on the right either a small spinner while busy or a detail text.
class StoreRow : public QPushButton
{
    Q_OBJECT

public:
    StoreRow(const QString &name, const std::optional<QString> &icon, const std::optional<QString> &detail, bool busy,
             QWidget *parent = nullptr);

    void setDetail(const std::optional<QString> &detail);
    void setBusy(bool busy);

    QString name() const { return m_name; }
    std::optional<QString> detail() const { return m_detail; }
    bool isBusy() const { return m_busy; }
    StoreIconImage *iconImage() const { return m_icon; }
    // What the right side shows now (for tests): the detail label, when visible.
    QLabel *detailLabel() const { return m_detailLabel; }
    Spinner *spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    QString m_name;
    std::optional<QString> m_detail;
    bool m_busy = false;
    StoreIconImage *m_icon;
    QLabel *m_detailLabel;
    Spinner *m_spinner;
};

// The first character of a name as the user sees it (one grapheme), empty for an empty name.
QString firstLetter(const QString &name);

} // namespace brenvox
