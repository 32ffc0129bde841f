// The store switcher and settings sheets over the workspace, with the real Session, WorkspaceController
// and QtWebEngine against the reference server; the shell's switches behind the settings
// screen are a recording fake.
#include "ScreensFixture.h"

#include <QSlider>

using namespace screens_test;

class tst_SheetScreens : public ScreensFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startServer(); }
    void init() { setUpSession(); }
    void cleanup() { tearDown(); }

    void switcherRowsAndClicks();
    void switcherFailedSwitchKeepsItOpen();
    void switcherWaitsForMe();
    void storeDetails_data();
    void storeDetails();
    void settingsRowsBeforeAndAfterMe();
    void settingsSwitches();
    void switchesFollowTheirState_data();
    void switchesFollowTheirState();
    void settingsKeysAndReload();
};

void tst_SheetScreens::switcherRowsAndClicks()
{
    makeController();
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QTRY_VERIFY(m_session->me());
    WorkspaceView *workspace = m_root->workspace();
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = workspace->storeSheet();
    QVERIFY(switcher);
    QCOMPARE(switcher->width(), 420);
    QCOMPARE(switcher->rows().size(), 3);
    QVERIFY(!shown(switcher->spinner(), switcher));
    QVERIFY(switcher->list()->height() >= 200);
    // The current store says so even with unread items.
    const Me me = *m_session->me();
    int current = -1;
    for (int i = 0; i < me.availableStores.size(); ++i) {
        QCOMPARE(switcher->rows().at(i)->name(), me.availableStores.at(i).name);
        if (me.availableStores.at(i).current)
            current = i;
    }
    QVERIFY(current >= 0);
    QCOMPARE(switcher->rows().at(current)->detail(), std::optional<QString>(u"目前"_s));
    QCOMPARE(QApplication::focusWidget(), switcher->rows().first());

    // A click on the current store only closes the sheet.
    m_server->resetCounters();
    QTest::mouseClick(switcher->rows().at(current), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::nullopt);
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 0);

    // Another store: the controller switches, closes the sheet and reloads.
    m_web->setSheet(Sheet::stores);
    switcher = workspace->storeSheet();
    const int other = (current + 1) % 3;
    QTest::mouseClick(switcher->rows().at(other), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_web->sheet(), std::nullopt, 10000);
    QCOMPARE(m_server->requestCount(u"/store/switch"_s), 1);
    QCOMPARE(m_session->me()->store.storeId, me.availableStores.at(other).storeId);
    QVERIFY(!m_web->ready());
}

void tst_SheetScreens::switcherFailedSwitchKeepsItOpen()
{
    makeController();
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QTRY_VERIFY(m_session->me());
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = m_root->workspace()->storeSheet();
    int other = 0;
    while (m_session->me()->availableStores.at(other).current)
        ++other;
    Fault refused = Fault { .path = u"/store/switch"_s, .kind = Fault::Kind::status, .status = 500 };
    m_server->injectFault(refused);
    QSignalSpy finished(switcher, &StoreSwitcher::switchFinished);
    QTest::mouseClick(switcher->rows().at(other), Qt::LeftButton);
    for (StoreRow *row : switcher->rows())
        QVERIFY(!row->isEnabled());
    QVERIFY(switcher->rows().at(other)->isBusy());
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QCOMPARE(m_root->workspace()->storeSheet(), switcher);
    for (StoreRow *row : switcher->rows()) {
        QVERIFY(row->isEnabled());
        QVERIFY(!row->isBusy());
    }
    QCOMPARE(m_alerts.alerts.size(), 1);
    QCOMPARE(m_alerts.alerts.first().first, u"無法切換公司"_s);
    QTest::mouseClick(switcher->cancelButton(), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::nullopt);
}

void tst_SheetScreens::switcherWaitsForMe()
{
    makeController();
    makeRoot();
    m_server->injectFault(Fault { .path = u"/me"_s, .kind = Fault::Kind::delay, .count = -1, .delayMs = 1500 });
    signIn(threeStoreAccount, threeStorePassword);
    QVERIFY(!m_session->me());
    m_web->setSheet(Sheet::stores);
    StoreSwitcher *switcher = m_root->workspace()->storeSheet();
    QVERIFY(shown(switcher->spinner(), switcher));
    QVERIFY(!shown(switcher->list(), switcher));
    QVERIFY(shown(switcher->cancelButton(), switcher));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->me(), 10000);
    QVERIFY(!shown(switcher->spinner(), switcher));
    QVERIFY(shown(switcher->list(), switcher));
    QCOMPARE(switcher->rows().size(), 3);
    m_server->clearFaults();
}

void tst_SheetScreens::storeDetails_data()
{
    QTest::addColumn<bool>("current");
    QTest::addColumn<int>("unread"); // -1: none given
    QTest::addColumn<QString>("detail");
    QTest::newRow("current with unread") << true << 4 << u"目前"_s;
    QTest::newRow("other, 12 unread") << false << 12 << u"12 則未讀"_s;
    QTest::newRow("other, 1 unread") << false << 1 << u"1 則未讀"_s;
    QTest::newRow("other, 0 unread") << false << 0 << QString();
    QTest::newRow("other, no count") << false << -1 << QString();
}

void tst_SheetScreens::storeDetails()
{
    QFETCH(bool, current);
    QFETCH(int, unread);
    QFETCH(QString, detail);
    AvailableStore store { 1, u"店"_s, std::nullopt, current,
                           unread < 0 ? std::nullopt : std::optional<qint64>(unread) };
    QCOMPARE(storeDetail(store), detail.isEmpty() ? std::nullopt : std::optional<QString>(detail));
}

void tst_SheetScreens::settingsRowsBeforeAndAfterMe()
{
    makeController();
    FakeShellSettings settings;
    m_server->injectFault(Fault { .path = u"/me"_s, .kind = Fault::Kind::delay, .count = -1, .delayMs = 800 });
    signIn(oneStoreAccount, oneStorePassword);
    SettingsView view(m_session.get(), m_web.get(), &settings);
    view.show();
    QCOMPARE(view.width(), 440);
    QCOMPARE(view.userValue()->text(), u"—"_s);
    QCOMPARE(view.storeValue()->text(), u"—"_s);
    QCOMPARE(view.versionValue()->text(), u"1.4.0（52）"_s);
    QCOMPARE(view.serverValue()->text(), settings.serverText);
    QVERIFY(!view.switchStoreButton()->isEnabled());
    // Shown: the login item, the permission and the user record are read again.
    QSignalSpy refreshed(&view, &SettingsView::refreshed);
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(settings.launchRefreshes, 1);
    QCOMPARE(settings.authorizationRefreshes, 1);
    QVERIFY(m_session->me());
    QCOMPARE(view.userValue()->text(), m_session->me()->user.displayName);
    QCOMPARE(view.storeValue()->text(), m_session->me()->store.name);
    // One store: nothing to switch to.
    QVERIFY(!view.switchStoreButton()->isEnabled());
    m_server->clearFaults();

    // Three stores: "切換公司" replaces the settings sheet with the switcher.
    QVERIFY(test::run(m_session->logout()).ok());
    makeRoot();
    signIn(threeStoreAccount, threeStorePassword);
    QTRY_VERIFY(m_session->me());
    m_web->setSheet(Sheet::settings);
    SettingsView *sheet = m_root->workspace()->settingsSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->switchStoreButton()->isEnabled());
    QTest::mouseClick(sheet->switchStoreButton(), Qt::LeftButton);
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::stores));
    QVERIFY(m_root->workspace()->storeSheet());
    QVERIFY(!m_root->workspace()->settingsSheet());
}

void tst_SheetScreens::settingsSwitches()
{
    makeController();
    FakeShellSettings settings;
    SettingsView view(m_session.get(), m_web.get(), &settings);
    view.show();

    // Launch at login: a refusal shows in red; the next success clears it.
    settings.launchRefusal = u"無法寫入自動啟動設定。"_s;
    view.launchSwitch()->click();
    QVERIFY(shown(view.launchErrorLabel(), &view));
    QCOMPARE(view.launchErrorLabel()->text(), *settings.launchRefusal);
    QVERIFY(!view.launchSwitch()->isChecked());
    settings.launchRefusal.reset();
    view.launchSwitch()->click();
    QVERIFY(!shown(view.launchErrorLabel(), &view));
    QVERIFY(view.launchSwitch()->isChecked());
    QVERIFY(settings.launch);

    // The tray switch, with our note where the desktop has no tray.
    QVERIFY(view.traySwitch()->isChecked());
    QVERIFY(shown(view.trayNote(), &view));
    settings.set(settings.trayPresent, true);
    QVERIFY(!shown(view.trayNote(), &view));
    view.traySwitch()->click();
    QVERIFY(!settings.tray);

    // The window manager's frame: off by default, on with the switch (also when assistive
    // technology toggles it without a click).
    QVERIFY(!view.systemFrameSwitch()->isChecked());
    view.systemFrameSwitch()->click();
    QVERIFY(settings.frame);
    view.systemFrameSwitch()->toggle();
    QVERIFY(!settings.frame);

    // Updates: the row only with an updater; "立即檢查更新" follows canCheck.
    QVERIFY(shown(view.updateRow(), &view));
    QVERIFY(view.checkNowButton()->isEnabled());
    settings.set(settings.canCheck, false);
    QVERIFY(!view.checkNowButton()->isEnabled());
    settings.set(settings.canCheck, true);
    QVERIFY(view.checkNowButton()->isEnabled());
    settings.set(settings.updater, false);
    QVERIFY(!shown(view.updateRow(), &view));

    // Banners: the hint only while on and denied; nothing without a notification centre.
    QVERIFY(shown(view.bannerSwitch(), &view));
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.denied, true);
    QVERIFY(shown(view.deniedHint(), &view));
    view.bannerSwitch()->click();
    QVERIFY(!settings.banners);
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.banners, true);
    settings.set(settings.denied, false);
    QVERIFY(!shown(view.deniedHint(), &view));
    settings.set(settings.center, false);
    QVERIFY(!shown(view.bannerSwitch(), &view));
    QVERIFY(!shown(view.deniedHint(), &view));

    // Keeping awake: on by default; where logind refuses or is missing the row says so.
    QVERIFY(view.keepAwakeSwitch()->isChecked());
    QVERIFY(!shown(view.keepAwakeNote(), &view));
    settings.awakeProblem = u"這部電腦沒有 logind，無法阻止睡眠。"_s;
    Q_EMIT settings.changed();
    QVERIFY(shown(view.keepAwakeNote(), &view));
    QCOMPARE(view.keepAwakeNote()->text(), settings.awakeProblem);
    view.keepAwakeSwitch()->click();
    QVERIFY(!settings.awake);
    QVERIFY(!shown(view.keepAwakeNote(), &view));

    // Ring until seen: off by default; a write that fails leaves the switch showing the setting.
    QVERIFY(!view.ringSwitch()->isChecked());
    settings.ringRefused = true;
    view.ringSwitch()->click();
    QVERIFY(!settings.ring);
    QVERIFY(!view.ringSwitch()->isChecked());
    settings.ringRefused = false;
    view.ringSwitch()->click();
    QVERIFY(settings.ring);

    // The sounds: one volume for all, a test button per kind.
    QCOMPARE(view.volumeSlider()->value(), 100);
    view.volumeSlider()->setValue(40);
    QCOMPARE(settings.volume, 40);
    for (auto kind : allAlertSoundKinds)
        QTest::mouseClick(view.testSoundButton(kind), Qt::LeftButton);
    QCOMPARE(settings.testedSounds, (QList<AlertSoundKind> { allAlertSoundKinds.begin(), allAlertSoundKinds.end() }));

    // Every control is named for assistive technology.
    QStringList names;
    for (QWidget *w : view.findChildren<QWidget *>()) {
        if ((qobject_cast<QAbstractButton *>(w) || qobject_cast<QAbstractSlider *>(w)) && w->isVisibleTo(&view)) {
            QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
            names << w->accessibleName();
        }
    }
    // All the rows are asked for, and a window of the smallest size (600 high) scrolls them
    // rather than growing.
    QVERIFY(view.sizeHint().height() > 600);
    QVERIFY(view.minimumSizeHint().height() < 400);
    // Three "測試提示音" buttons, told apart by their names.
    QVERIFY(names.contains(u"測試提示音：訂單"_s) && names.contains(u"測試提示音：客服"_s)
            && names.contains(u"測試提示音：警示"_s));
}

void tst_SheetScreens::switchesFollowTheirState_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("launch") << u"開機時自動啟動"_s;
    QTest::newRow("keep awake") << u"登入時保持電腦喚醒"_s;
    QTest::newRow("tray") << u"在選單列顯示圖示"_s;
    QTest::newRow("updates") << u"自動檢查更新"_s;
    QTest::newRow("banners") << u"App 在背景時顯示通知中心橫幅"_s;
    QTest::newRow("ring") << u"新訂單持續響鈴直到查看"_s;
}

// What an assistive tool does (AT-SPI's "toggle" action calls toggle(): no click) and what the
// keyboard does reach the setting, as a click does.
void tst_SheetScreens::switchesFollowTheirState()
{
    QFETCH(QString, name);
    makeController();
    FakeShellSettings settings;
    settings.trayPresent = true;
    SettingsView view(m_session.get(), m_web.get(), &settings);
    view.show();
    QCheckBox *box = nullptr;
    for (auto *candidate : view.findChildren<QCheckBox *>())
        if (candidate->accessibleName() == name)
            box = candidate;
    QVERIFY(box);
    const auto value = [&]() -> bool {
        if (name == u"開機時自動啟動")
            return settings.launch;
        if (name == u"登入時保持電腦喚醒")
            return settings.awake;
        if (name == u"在選單列顯示圖示")
            return settings.tray;
        if (name == u"自動檢查更新")
            return settings.autoCheck;
        if (name == u"App 在背景時顯示通知中心橫幅")
            return settings.banners;
        return settings.ring;
    };
    const bool before = value();
    QCOMPARE(box->isChecked(), before);
    box->toggle();
    QCOMPARE(value(), !before);
    QCOMPARE(box->isChecked(), !before);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(value(), before);
    QCOMPARE(box->isChecked(), before);
}

void tst_SheetScreens::settingsKeysAndReload()
{
    makeController();
    makeRoot();
    signIn(oneStoreAccount, oneStorePassword);
    QVERIFY(waitReady());
    WorkspaceView *workspace = m_root->workspace();

    // Return is "完成".
    m_web->setSheet(Sheet::settings);
    QVERIFY(workspace->settingsSheet());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(m_web->sheet(), std::nullopt);
    // Escape belongs to the switcher, not to the settings.
    m_web->setSheet(Sheet::settings);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(m_web->sheet(), std::optional<Sheet>(Sheet::settings));

    // "重新載入工作區" closes the sheet before the workspace loads again.
    QStringList events;
    connect(m_web.get(), &WorkspaceController::sheetChanged, this,
            [&] { events.append(m_web->sheet() ? u"sheet"_s : u"closed"_s); });
    connect(m_web.get(), &WorkspaceController::readyChanged, this,
            [&](bool ready) { events.append(ready ? u"ready"_s : u"loading"_s); });
    QTest::mouseClick(workspace->settingsSheet()->reloadButton(), Qt::LeftButton);
    QVERIFY(waitReady());
    QCOMPARE(events, QStringList({ u"closed"_s, u"loading"_s, u"ready"_s }));
    QCOMPARE(handoffs(), 2);
}

int main(int argc, char *argv[])
{
    registerWebUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_SheetScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SheetScreens.moc"
