#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QLabel;
class QHBoxLayout;

// One status line: a name label and a coloured status label whose text, style and status tip
// follow a Status value. Each instance has its own table of entries.
class StatusWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(int indent READ getIndent WRITE setIndent STORED false)
    Q_PROPERTY(int statusWidth READ getStatusWidth WRITE setStatusWidth STORED false)

public:
    enum Status {
        Good = 0,
        Bad = 1,
        Unknown = 2,
        KT40Connected = 3,
        VMCConnected = 4,
        TivConnected = 5,
        FirmwareUpdateRequired = 6,
        Disconnected = 7,
        Idle = 8,
        Tracking = 9,
        Paused = 10,
        Stopped = 11,
    };
    Q_ENUM(Status)

    explicit StatusWidget(QWidget* parent = nullptr);
    ~StatusWidget() override;

    QString text() const { return text_; }
    QSize sizeHint() const override;

    // The widths the name label and the status label need for what they show now, and the
    // least widths to give them; a panel uses them to line several status lines up.
    int nameWidthHint() const;
    int statusWidthHint() const;
    void setLeastWidths(int name, int status);

public slots:
    void setStatus(StatusWidget::Status newStatus);
    void setText(const QString& newText);
    void setStatusWidth(int width);
    void setIndent(int width);
    int getIndent();
    int getStatusWidth();
    void setStatusText(StatusWidget::Status stat, const QString& text);
    void setStatusText(const QString& good, const QString& bad = QString(),
                       const QString& unknown = QString());
    void setStatusStyle(StatusWidget::Status stat, const QString& style);
    void setStatusTooltip(StatusWidget::Status stat, const QString& tip);

private:
    struct StatusEntry {
        QString text;
        QString style;
        QString statusTip;
    };
    static constexpr int kStatusCount = 12;

    void ApplyCurrent();
    static bool IsValid(int status) { return status >= 0 && status < kStatusCount; }

    QString nameFormat_;
    QString text_;
    std::array<StatusEntry, kStatusCount> entries_;
    Status current_ = Good;
    QLabel* nameLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
};

Q_DECLARE_METATYPE(StatusWidget::Status)
