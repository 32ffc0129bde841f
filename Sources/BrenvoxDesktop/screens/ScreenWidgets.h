#pragma once

#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <exception>

namespace brenvox {

// A spinning progress indicator. Turns only while shown.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    enum class Size { small, regular };

    explicit Spinner(Size size, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void advance();

    int m_extent;
    int m_step = 0;
    QColor m_color;
    QTimer m_timer;
};

// A push button whose label can give way to a small spinner while its action runs. The label
// keeps its width so the button does not jump.
class BusyButton : public QPushButton
{
    Q_OBJECT

public:
    BusyButton(const QString &text, int labelWidth, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    Spinner *spinner() const { return m_spinner; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    bool m_busy = false;
    Spinner *m_spinner;
};

// A flat button drawn as a link.
class LinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);
};

} // namespace brenvox
