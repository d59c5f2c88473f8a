#include "ControlPanel/ControlPanelUI/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <exception>

#include "ControlPanel/ControlPanelUI/BundleImage.h"
#include "ControlPanel/ControlPanelUI/DeviceStatusPanel.h"
#include "ControlPanel/ControlPanelUI/LinkLabel.h"
#include "ControlPanel/ControlPanelUI/ServiceText.h"
#include "ControlPanel/ControlPanelUI/SiteAddresses.h"
#include "ControlPanel/ControlPanelUI/Styles.h"
#include "log/Log.h"

namespace {

// The settings window's texts live in the "VeskControlPanel" catalogue context. Declaring it
// here, with literal texts at every call, is what lets lupdate find them for translators.
class VeskControlPanel {
    Q_DECLARE_TR_FUNCTIONS(VeskControlPanel)
};

// The image at ":/images/NAME.png" as shown `width` pixels wide: the bundle holds it already
// scaled (smoothly, aspect ratio kept) as ":/images/sized/NAME-WIDTH.png", so no start decodes
// the large picture to scale it down.
QString ScaledImagePath(const QString& path, int width) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).chopped(4);
    return QStringLiteral(":/images/sized/%1-%2.png").arg(name).arg(width);
}

QPixmap ScaledImage(const QString& path, int width) {
    return LoadPng(ScaledImagePath(path, width));
}

// Tab titles are never squeezed below half their width.
constexpr int kClosestSpacing = 50;

// The number of the first declaration `name` (not one whose name only ends in it) with the
// unit `unit` in `style`; 0 when there is none.
double StyleNumber(const QString& style, const QString& name, const char* unit) {
    for (int at = style.indexOf(name); at >= 0; at = style.indexOf(name, at + 1)) {
        if (at > 0 && (style[at - 1].isLetterOrNumber() || style[at - 1] == QLatin1Char('-'))) {
            continue;
        }
        const int start = at + name.size();
        const int end = style.indexOf(QLatin1Char(';'), start);
        const QString value = style.mid(start, end < 0 ? -1 : end - start).trimmed();
        if (value.endsWith(QLatin1String(unit))) {
            return value.chopped(int(qstrlen(unit))).toDouble();
        }
    }
    return 0.0;
}

// Service texts go into one-line rich-text labels: escape them so they are shown, never
// interpreted.
QString ServiceText(const std::string& text) {
    return ShownServiceText(QString::fromStdString(text), ServiceTextLines::Joined).toHtmlEscaped();
}

}  // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<vesk::ControlClient> client)
    : QWidget(nullptr), client_(std::move(client)) {
    // Images must resolve even when this window is the first user of the bundle.
    Q_INIT_RESOURCE(resources);
    qRegisterMetaType<StatusWidget::Status>("StatusWidget::Status");
    qRegisterMetaType<vesk::CameraOrientation>("vesk::CameraOrientation");

    setWindowFlags(Qt::FramelessWindowHint);
    const QString title =
        QCoreApplication::translate("ControlPanelUI", "Corvane Tessaly", "Window Title");
    setWindowTitle(title);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    // The native window must exist before the first show, for its screenChanged signal. It is
    // made now, with its title, so the window a later start looks for by that title is there
    // from the beginning; the widgets inside wait for the show.
    create();
}

// The widgets cost a third of the start-up's CPU time and most of the window's memory, and a
// quiet start may never show them: they are built before the first show, or when asked.
void SettingsWindow::EnsureContent() {
    if (contentBuilt_) {
        return;
    }
    contentBuilt_ = true;
    const QString title = windowTitle();
    auto* outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    auto* borderWidget = new QWidget(this);
    borderWidget->setObjectName(QStringLiteral("borderWidget"));
    outerLayout->addWidget(borderWidget);

    auto* innerLayout = new QVBoxLayout(borderWidget);
    innerLayout->setContentsMargins(10, 10, 10, 10);

    // The spacer is as wide as the logo, so the title sits in the middle of the window.
    auto* header = new QHBoxLayout();
    header->addItem(new QSpacerItem(60, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(TitleLabelStyle);
    header->addWidget(titleLabel, 1);
    auto* logoLabel = new QLabel();
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoLabel->setPixmap(ScaledImage(QStringLiteral(":/images/grey_logo.png"), 60));
    logoLabel->setStyleSheet(PaddingStyle);
    header->addWidget(logoLabel, 0, Qt::AlignRight);
    innerLayout->addLayout(header);

    tabWidget_ = new QTabWidget(this);
    tabWidget_->setStyleSheet(TabWidgetStyle);
    tabWidget_->addTab(CreateGeneralTab(), VeskControlPanel::tr("General", "Tab Title"));
    tabWidget_->addTab(CreateCameraTab(), VeskControlPanel::tr("Camera Feed", "Tab Title"));
    tabWidget_->addTab(CreateAboutTab(), VeskControlPanel::tr("About", "Tab Title"));
    tabWidget_->tabBar()->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    connect(tabWidget_, &QTabWidget::currentChanged, this, &SettingsWindow::ShowTabPictures);
    FitTabTitles();
    // As the owner allowed them so far: nothing is known of the service before its first update.
    allowImagesCheckBox_->setEnabled(serviceSettingsEnabled_);
    orientationComboBox_->setEnabled(cameraSettingsEnabled_);

    // Some desktop styles put a stock icon on dialog buttons; this window draws its own look.
    // Saying so before the button exists also spares loading the stock icon, which makes Qt
    // load every image-format plugin.
    auto* buttonBox = new QDialogButtonBox();
    buttonBox->setStyleSheet(
        QStringLiteral("QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }"));
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    buttonBox->setStyleSheet(PushButtonStyle(QStringLiteral("min-width:6em;")));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SettingsWindow::OkSlot);

    innerLayout->addWidget(tabWidget_);
    innerLayout->addWidget(buttonBox);

    // What the main window reported before the widgets existed.
    if (serviceStatus_) {
        statusPanel_->SetTrackingStatus(*serviceStatus_);
    }
    if (deviceStatus_) {
        statusPanel_->SetCameraStatus(*deviceStatus_);
    }
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::setVisible(bool visible) {
    if (visible) {
        EnsureContent();
    }
    QWidget::setVisible(visible);
}

void SettingsWindow::ReleaseClient() {
    client_.reset();
}

QWidget* SettingsWindow::CreateGeneralTab() {
    auto* page = new QWidget();
    page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* pageLayout = new QVBoxLayout(page);

    QGroupBox* systemGroup =
        CreateGroupBox(VeskControlPanel::tr("System Settings", "System Settings label"));
    auto* systemLayout = new QHBoxLayout(systemGroup);
    systemLayout->setContentsMargins(10, 30, 10, 10);
    auto* grid = new QGridLayout();
    systemLayout->addLayout(grid);

    webApplicationsLabel_ = new QLabel(VeskControlPanel::tr("Web Applications"));
    webApplicationsLabel_->setStyleSheet(FontSize11Style);
    grid->addWidget(webApplicationsLabel_, 0, 0);

    const QString noticeStyle = QStringLiteral("QLabel { ") + FontSize9Style + QStringLiteral("}");
    auto* noticeLayout = new QVBoxLayout();
    auto* notice = new QLabel(VeskControlPanel::tr(
        "The WebSocket server is not supported in this version of the tracking "
        "software."));
    notice->setObjectName(QStringLiteral("webSocketNotice"));
    notice->setWordWrap(true);
    notice->setStyleSheet(noticeStyle);
    noticeLayout->addWidget(notice);
    auto* findOutMore =
        new LinkLabel(QStringLiteral("<a style='color: #00cdce;' href='%1'>%2</a>")
                          .arg(QString::fromLatin1(TrackingSoftwareDownloadUrl).toHtmlEscaped(),
                               VeskControlPanel::tr("Find out more >").toHtmlEscaped()),
                      QUrl(QString::fromLatin1(TrackingSoftwareDownloadUrl)));
    findOutMore->setObjectName(QStringLiteral("findOutMoreLink"));
    findOutMore->setStyleSheet(noticeStyle);
    noticeLayout->addWidget(findOutMore);
    grid->addLayout(noticeLayout, 1, 0);

    allowImagesCheckBox_ = new QCheckBox(VeskControlPanel::tr("Allow Images"));
    allowImagesCheckBox_->setStyleSheet(CheckBoxStyle);
    allowImagesCheckBox_->setChecked(allowImagesState_ == Qt::Checked);
    grid->addWidget(allowImagesCheckBox_, 0, 1);
    grid->addWidget(CreateDescriptionLabel(
                        VeskControlPanel::tr("Send camera images to apps that request it. This "
                                             "is necessary for apps that use the Image API.")),
                    1, 1);
    pageLayout->addWidget(systemGroup);

    pageLayout->addWidget(CreateDivider());

    QGroupBox* statusGroup =
        CreateGroupBox(VeskControlPanel::tr("Tracking Status", "Tracking Status label"));
    auto* statusLayout = new QVBoxLayout(statusGroup);
    statusPanel_ = new DeviceStatusPanel(this);
    statusLayout->addWidget(statusPanel_, 0, Qt::AlignLeft);
    pageLayout->addWidget(statusGroup);

    pageLayout->addWidget(CreateDivider());

    QGroupBox* buttonGroup = CreateGroupBox(QString());
    auto* buttonLayout = new QHBoxLayout(buttonGroup);
    const QString buttonStyle = PushButtonStyle(QStringLiteral("margin-bottom: 0.5em;"));
    auto* troubleshootingButton = new QPushButton(VeskControlPanel::tr("Troubleshooting Guide"));
    troubleshootingButton->setStyleSheet(buttonStyle);
    troubleshootingButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    showLogButton_ = new QPushButton(VeskControlPanel::tr("Show Software Log"));
    showLogButton_->setStyleSheet(buttonStyle);
    showLogButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    showLogButton_->setEnabled(true);
    buttonLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonLayout->addWidget(troubleshootingButton);
    buttonLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonLayout->addWidget(showLogButton_);
    buttonLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    connect(troubleshootingButton, &QPushButton::pressed, this,
            &SettingsWindow::ShowTroubleShootingPageSlot);
    connect(showLogButton_, &QPushButton::pressed, this, &SettingsWindow::ShowLogSlot);
    pageLayout->addWidget(buttonGroup);

    connect(allowImagesCheckBox_, &QCheckBox::clicked, this,
            &SettingsWindow::AllowImagesClickedSlot);
    return page;
}

QWidget* SettingsWindow::CreateCameraTab() {
    auto* page = new QWidget();
    page->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* pageLayout = new QVBoxLayout(page);

    QGroupBox* group = CreateGroupBox(VeskControlPanel::tr("Camera Feed Orientation"));
    group->setAlignment(Qt::AlignHCenter);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addItem(
        new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    auto* grid = new QGridLayout();
    groupLayout->addLayout(grid);
    groupLayout->setAlignment(grid, Qt::AlignHCenter);
    groupLayout->addItem(
        new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    // Items first, connection second: filling the box must not count as a choice.
    orientationComboBox_ = new QComboBox();
    orientationComboBox_->addItem(VeskControlPanel::tr("Default"));
    orientationComboBox_->addItem(VeskControlPanel::tr("Reversed"));
    orientationComboBox_->setStyleSheet(ComboBoxStyle);
    orientationComboBox_->setMinimumWidth(276);
    orientationComboBox_->setCurrentIndex(orientationIndex_);
    grid->addWidget(orientationComboBox_, 0, 0, Qt::AlignCenter);
    // Only the user's changes reach the slot: SetCameraOrientation blocks the box's signals
    // while it shows a report.
    connect(orientationComboBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsWindow::FlipOrientationSlot);

    openVisualiserButton_ = new QPushButton(VeskControlPanel::tr("Open Visualizer"));
    openVisualiserButton_->setStyleSheet(PushButtonStyle(QString()));
    openVisualiserButton_->setMinimumWidth(278);
    openVisualiserButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    grid->addWidget(openVisualiserButton_, 0, 1, Qt::AlignJustify);
    connect(openVisualiserButton_, &QPushButton::pressed, this,
            &SettingsWindow::OpenVisualiserSignal);

    // A reader must tell the two pictures apart: they are the whole point of the tab.
    auto* correctImage = CreatePictureLabel(
        ScaledImagePath(QStringLiteral(":/images/Camera_correct_image_padded.png"), 320));
    correctImage->setAlignment(Qt::AlignCenter);
    correctImage->setAccessibleName(VeskControlPanel::tr("Camera mounted correctly"));
    grid->addWidget(correctImage, 1, 0);
    auto* incorrectImage = CreatePictureLabel(
        ScaledImagePath(QStringLiteral(":/images/camera_incorrect_image_padded.png"), 320));
    incorrectImage->setAlignment(Qt::AlignCenter);
    incorrectImage->setAccessibleName(VeskControlPanel::tr("Camera mounted incorrectly"));
    grid->addWidget(incorrectImage, 1, 1);

    QLabel* advice = CreateDescriptionLabel(VeskControlPanel::tr(
        "Mount camera before choosing camera feed orientation.\nIn the correct orientation, "
        "hands are visible in the Visualizer pointing upwards, with arms entering the view "
        "from the bottom of the screen."));
    advice->setObjectName(QStringLiteral("mountingAdvice"));
    advice->setStyleSheet(QStringLiteral("QLabel {margin: 14;") + FontSize9Style +
                          QStringLiteral("}"));
    grid->addWidget(advice, 2, 0, 1, 2);

    pageLayout->addWidget(group);
    return page;
}

QWidget* SettingsWindow::CreateAboutTab() {
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setAlignment(Qt::AlignCenter);

    auto* logo = CreatePictureLabel(QStringLiteral(":/images/corvane-logo-alpha.png"));
    logo->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(logo);

    auto* heading = new QLabel(QStringLiteral("Hand Tracking"));
    heading->setStyleSheet(FontSize24Style);
    heading->setTextInteractionFlags(heading->textInteractionFlags() | Qt::TextSelectableByMouse);
    heading->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(heading);

    pageLayout->addWidget(CreateDivider());

    versionLabel_ = new QLabel(versionText_);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setStyleSheet(FontSize9Style);
    versionLabel_->setTextInteractionFlags(versionLabel_->textInteractionFlags() |
                                           Qt::TextSelectableByMouse);
    versionLabel_->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(versionLabel_);

    const auto versionDetail = [&](const QString& caption, const char* name) {
        auto* label = new QLabel(caption);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        label->setStyleSheet(FontSize9Style);
        label->setTextFormat(Qt::RichText);
        label->setAlignment(Qt::AlignCenter);
        pageLayout->addWidget(label);
        return label;
    };
    serialLabel_ = versionDetail(serialText_, "serialLabel");
    firmwareLabel_ = versionDetail(firmwareText_, "firmwareLabel");

    pageLayout->addWidget(CreateDivider());

    pageLayout->addWidget(CreateLinkLabel(QT_TRANSLATE_NOOP("SettingsWindow", "Developers: "),
                                          QString::fromLatin1(DeveloperSiteHost)));
    pageLayout->addWidget(CreateLinkLabel(QT_TRANSLATE_NOOP("SettingsWindow", "Resources: "),
                                          QString::fromLatin1(DocsSiteHost)));
    pageLayout->addWidget(CreateLinkLabel(QT_TRANSLATE_NOOP("SettingsWindow", "Support: "),
                                          QString::fromLatin1(SupportSiteHost)));
    pageLayout->addItem(new QSpacerItem(0, 15, QSizePolicy::Fixed, QSizePolicy::Fixed));
    pageLayout->addWidget(CreateLinkLabel("", QString::fromLatin1(MainSiteHost)));
    return page;
}

// A label for a large picture of a tab that is not shown at first. It takes the picture's size
// now, read from the PNG's header, so every layout is what it would be with the picture; the
// pixels (most of the window's memory) are read when the tab is first shown.
QLabel* SettingsWindow::CreatePictureLabel(const QString& path) {
    auto* label = new QLabel();
    label->setMinimumSize(PngSize(path));
    pendingPictures_.push_back({label, path});
    return label;
}

void SettingsWindow::ShowTabPictures(int index) {
    QWidget* page = tabWidget_->widget(index);
    for (auto it = pendingPictures_.begin(); it != pendingPictures_.end();) {
        if (page != nullptr && page->isAncestorOf(it->label)) {
            it->label->setPixmap(LoadPng(it->path));
            it = pendingPictures_.erase(it);
        } else {
            ++it;
        }
    }
}

QGroupBox* SettingsWindow::CreateGroupBox(const QString& title) {
    auto* box = new QGroupBox();
    box->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    if (title.isEmpty()) {
        box->setStyleSheet(PlainGroupBoxStyle);
    } else {
        box->setTitle(title);
        box->setStyleSheet(GroupBoxStyle);
    }
    return box;
}

QLabel* SettingsWindow::CreateDescriptionLabel(const QString& text) {
    auto* label = new QLabel();
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft);
    label->setContentsMargins(10, 0, 10, 5);
    label->setStyleSheet(FontSize9Style);
    label->setText(text);
    return label;
}

QLabel* SettingsWindow::CreateDivider() {
    auto* label = new QLabel();
    label->setPixmap(ScaledImage(QStringLiteral(":/images/divider_line.png"), 600));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("margin-top: 1em;"));
    return label;
}

QLabel* SettingsWindow::CreateLinkLabel(const char* prefix, const QString& host) {
    const QString caption =
        *prefix == '\0' ? QString() : QCoreApplication::translate("SettingsWindow", prefix);
    auto* label = new LinkLabel(caption + QStringLiteral("<a href='https://") + host +
                                    QStringLiteral("'>") + host + QStringLiteral("</a>"),
                                QUrl(QStringLiteral("https://") + host));
    label->setStyleSheet(FontSize9Style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The tab style fixes every tab's width in em, which Qt takes from the line height of the
// application font at the tab font's size. A wide font, or a resolution at which its letters
// grow faster than its rounded line height, makes a title wider than that, and the tab cut it
// off at both ends. The tab bar's font then sets its letters closer, just enough for the widest
// title; the tab font's size and the tabs' width stay what the style says. (Narrower letters
// would mean loading a condensed face: most of a megabyte for one word.)
void SettingsWindow::FitTabTitles() {
    const double points = StyleNumber(TabFontSizeStyle, QStringLiteral("font-size:"), "pt");
    const double ems = StyleNumber(TabWidgetStyle.mid(TabWidgetStyle.indexOf("QTabBar::tab {")),
                                   QStringLiteral("width:"), "em");
    QTabBar* bar = tabWidget_->tabBar();
    if (points <= 0 || ems <= 0) {
        return;
    }
    QFont font = bar->font();
    font.setLetterSpacing(QFont::PercentageSpacing, 100);
    QFont emFont = QApplication::font();
    emFont.setPointSizeF(points);
    const int room = qRound(ems * QFontMetrics(emFont, bar).height());

    // Advances are whole pixels and do not scale evenly with the spacing: measure each try.
    const auto widestTitle = [&](int spacing) {
        QFont titleFont = font;
        titleFont.setPointSizeF(points);
        titleFont.setLetterSpacing(QFont::PercentageSpacing, spacing);
        const QFontMetrics metrics(titleFont, bar);
        int widest = 0;
        for (int tab = 0; tab < bar->count(); ++tab) {
            widest = std::max(widest, metrics.horizontalAdvance(bar->tabText(tab)));
        }
        return widest;
    };
    const int natural = widestTitle(100);
    if (natural > room) {
        int spacing = std::max(kClosestSpacing, 100 * room / natural);
        while (spacing > kClosestSpacing && widestTitle(spacing) > room) {
            --spacing;
        }
        font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    }
    if (bar->font() != font) {
        bar->setFont(font);
    }
}

std::string SettingsWindow::MachineLogDirectory() const {
    return corvane::log::GetMachineLogDirectory();
}

void SettingsWindow::SetServiceStatus(StatusWidget::Status status) {
    if (!contentBuilt_) {
        serviceStatus_ = status;
        return;
    }
    statusPanel_->SetTrackingStatus(status);
}

void SettingsWindow::SetDeviceStatus(StatusWidget::Status status) {
    if (!contentBuilt_) {
        deviceStatus_ = status;
        return;
    }
    statusPanel_->SetCameraStatus(status);
}

// Shows what the service reports, every time: a change the service refused is undone on screen.
// A report is no choice of the user's, so nothing is sent.
void SettingsWindow::SetCameraOrientation(vesk::CameraOrientation orientation) {
    // Automatic has no item of its own; the service shows it inverted.
    orientationIndex_ = orientation == vesk::CameraOrientation::FixedNormal ? 0 : 1;
    if (contentBuilt_ && orientationComboBox_->currentIndex() != orientationIndex_) {
        const QSignalBlocker quiet(orientationComboBox_);
        orientationComboBox_->setCurrentIndex(orientationIndex_);
    }
}

// The settings are the service's: without a connection a choice would go nowhere, and without
// a camera there is no orientation to set. Disabled controls keep showing the last report.
void SettingsWindow::EnableSettings(bool serviceSettings, bool cameraSettings) {
    // Asked every second, nearly always with the answer of a second ago.
    if (serviceSettings == serviceSettingsEnabled_ && cameraSettings == cameraSettingsEnabled_) {
        return;
    }
    serviceSettingsEnabled_ = serviceSettings;
    cameraSettingsEnabled_ = cameraSettings;
    if (contentBuilt_) {
        allowImagesCheckBox_->setEnabled(serviceSettings);
        orientationComboBox_->setEnabled(cameraSettings);
    }
}

void SettingsWindow::UpdateImagesMode() {
    if (!client_) {
        return;
    }
    const Qt::CheckState allow = client_->AllowImages() ? Qt::Checked : Qt::Unchecked;
    // The box shows the last state sent or read; only a different one is set.
    if (allow == allowImagesState_) {
        return;
    }
    allowImagesState_ = allow;
    if (contentBuilt_) {
        allowImagesCheckBox_->setChecked(allow == Qt::Checked);
    }
}

void SettingsWindow::UpdateVersionInfo() {
    if (!client_) {
        return;
    }
    const int device = client_->HighestDeviceId();
    std::array<std::string, 3> sources{client_->ServerVersion(), client_->DeviceSerial(device),
                                       client_->DeviceFirmware(device)};
    if (sources == versionSources_) {
        return;
    }
    versionText_ = QStringLiteral("<b>Software Version</b>: ") + ServiceText(sources[0]);
    serialText_ = QStringLiteral("<b>Corvane Camera Device ID</b>: ") + ServiceText(sources[1]);
    firmwareText_ = QStringLiteral("<b>Firmware Version</b>: ") + ServiceText(sources[2]);
    versionSources_ = std::move(sources);
    if (contentBuilt_) {
        versionLabel_->setText(versionText_);
        serialLabel_->setText(serialText_);
        firmwareLabel_->setText(firmwareText_);
    }
}

void SettingsWindow::ShowLogSlot() {
    std::string directory;
    try {
        directory = MachineLogDirectory();
    } catch (const std::exception& e) {
        LOG_AT(corvane::log::Error, "Cannot find the software log folder: {}", e.what());
        return;
    }
    const QString folder = QString::fromLocal8Bit(directory.c_str());
    // Where the service has never run there is no folder; the desktop would answer with an
    // error dialog of its own, or nothing at all, and the user would not know why.
    if (!QFileInfo(folder).isDir()) {
        LOG_AT(corvane::log::Warning, "The software log folder {} does not exist", directory);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The user chose the other item (the box shows the service's orientation between choices).
void SettingsWindow::FlipOrientationSlot(int) {
    const QString choice = orientationComboBox_->currentText();
    vesk::CameraOrientation wanted;
    if (choice == VeskControlPanel::tr("Default")) {
        wanted = vesk::CameraOrientation::FixedNormal;
    } else if (choice == VeskControlPanel::tr("Reversed")) {
        wanted = vesk::CameraOrientation::FixedInverted;
    } else {
        return;
    }
    if (!client_) {
        return;
    }
    client_->SetCameraOrientation(client_->HighestDeviceId(), wanted);
}

void SettingsWindow::ShowTroubleShootingPageSlot() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(TroubleshootingGuideUrl)));
}

void SettingsWindow::OkSlot() {
    hide();
}

void SettingsWindow::ScreenChangedSlot(QScreen*) {
    FitTabTitles();  // the new screen may have another resolution
    resize(0, 0);
}

void SettingsWindow::AllowImagesClickedSlot(bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    if (state == allowImagesState_ || !client_) {
        return;
    }
    allowImagesState_ = state;
    client_->SetAllowImages(checked);
}

void SettingsWindow::mousePressEvent(QMouseEvent* event) {
    dragOrigin_ = event->pos();
    dragStarted_ = false;
    dragMovedBySystem_ = false;
}

void SettingsWindow::mouseMoveEvent(QMouseEvent* event) {
    // Without mouse tracking, moves arrive only while a button is held: this is a drag.
    if (!dragStarted_) {
        dragStarted_ = true;
        // Where clients cannot place their windows (Wayland) only the window system can move
        // one; on X11 the window manager moves it as it moves framed windows. Where it refuses
        // (no window manager, say) the window moves itself. Windows accepts every request and
        // then follows only the mouse it sees in a loop of its own, so the drag's own events
        // would move nothing; a program may place its windows there, so it moves itself.
        dragMovedBySystem_ = QGuiApplication::platformName() != QLatin1String("windows") &&
                             windowHandle() != nullptr && windowHandle()->startSystemMove();
    }
    if (dragMovedBySystem_) {
        return;
    }
    move(event->globalPos() - dragOrigin_);
    resize(0, 0);
}

// The window has no title bar to close it by: Escape does what OK does.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Close) ||
        (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        OkSlot();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent*) {
    // The event stays accepted: closing only hides the window, which is never rebuilt.
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resize(0, 0);
    connect(windowHandle(), &QWindow::screenChanged, this, &SettingsWindow::ScreenChangedSlot,
            Qt::UniqueConnection);
}
