#pragma once
// The percentage progress bar of the main window's status bar: the style
// draws the bar, then the position is written over its middle as "42%".

#include <QColor>
#include <QProgressBar>
#include <QString>

class CProcessingProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit CProcessingProgress(QWidget* pParent = nullptr);

    // The colour of the percentage text; an invalid colour (the default)
    // takes the palette's text colour.
    void SetTextColor(const QColor& color);
    QColor GetTextColor() const { return m_textColor; }
    // The text drawn over the bar: the position followed by "%".
    QString GetPercentText() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QColor m_textColor;
};
