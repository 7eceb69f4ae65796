/*
 * Builds the modal configuration dialog from a CConfiguration. A list of page captions on the left
 * switches a stack of grids, one per page, where each row is a caption beside an editor widget
 * chosen by the item's kind. Editors are created and kept in item order, so a grid reads them back
 * by index. Values flow back into the configuration only when OK is pressed, page by page through
 * Store, so Cancel leaves it as it was. File rows open the file prompt with filters parsed from
 * the item's bar-separated filter string.
 */
#include "editor/ui/dialogs/CConfigurationSheet.h"

#include "common/ColorRef.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/ui/dialogs/CNamePartValidator.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

// The grid's colours.
const QColor kGridBackground(40, 40, 40);
const QColor kGridText(230, 230, 230);
const QColor kGridLines(50, 50, 50);
// The dialog's starting size; the page stack itself has a minimum of kPageWidth x kPageHeight.
constexpr int kSheetWidth = 800;
constexpr int kSheetHeight = 360;

// The colours of a yes/no box on the dark grid, set on the box itself (the
// grid's style sheet would resolve the roles it does not set from the
// application's palette: a light box with a light tick, which read as
// disabled): a box lighter than the grid with a light border and a white
// tick; dimmed only while disabled.
void SetBoxColors(QCheckBox* pCheck)
{
    // Starts from the box's own palette so that roles not set below keep their values; Active and
    // Inactive get the same colour, so the box looks the same whether or not the dialog has focus.
    QPalette palette = pCheck->palette();
    auto set = [&palette](QPalette::ColorRole role, const QColor& on, const QColor& off) {
        palette.setColor(QPalette::Active, role, on);
        palette.setColor(QPalette::Inactive, role, on);
        palette.setColor(QPalette::Disabled, role, off);
    };
    // The box's border is drawn in a darker shade of the window colour.
    set(QPalette::Window, QColor(180, 180, 180), QColor(90, 90, 90));
    set(QPalette::Base, QColor(64, 64, 64), QColor(46, 46, 46));
    set(QPalette::Text, QColor(255, 255, 255), QColor(120, 120, 120));
    set(QPalette::WindowText, kGridText, QColor(120, 120, 120));
    pCheck->setPalette(palette);
}

// Packs a colour the way the stored colour values hold it: red in the low byte, then green, then
// blue, with alpha dropped; QColor(255, 128, 0) gives 0x0080FF (33023).
int32_t ColorRefFrom(const QColor& color)
{
    return static_cast<int32_t>(static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8)
        | (static_cast<uint32_t>(color.blue()) << 16));
}

// A colour item: a swatch button that opens the colour dialog.
class CColorItem : public QPushButton {
public:
    // The dialog opens on the current colour; a cancelled dialog returns an invalid colour, which
    // keeps the value.
    CColorItem(int32_t nColorRef, QWidget* pParent)
        : QPushButton(pParent)
    {
        SetValue(nColorRef);
        connect(this, &QPushButton::clicked, this, [this] {
            const QColor color = QColorDialog::getColor(ColorFromRef(static_cast<uint32_t>(m_nValue)), this);
            if (color.isValid())
                SetValue(ColorRefFrom(color));
        });
    }
    int32_t GetValue() const { return m_nValue; }
    void SetValue(int32_t nColorRef)
    {
        m_nValue = nColorRef;
        // Only the low 24 bits are shown, but m_nValue keeps the full value and GetValue returns
        // it unchanged, so higher bits survive until a new colour is picked.
        const QColor color = ColorFromRef(static_cast<uint32_t>(nColorRef) & 0xFFFFFFu);
        setText(color.name(QColor::HexRgb).toUpper());
        // The button is named after its row; the colour is its description.
        setAccessibleDescription(text());
        // The swatch is the button's background, with white text on dark colours (lightness below
        // 128) and black on light ones, so the hex text stays readable.
        setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: %2; }")
                .arg(color.name(), color.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black")));
    }

private:
    int32_t m_nValue = 0;
};

// "Name (*.a)|*.a|Other (*.b)|*.b|" as the prompt's filter entries.
std::vector<SFileFilter> ParseFilter(const std::string& strFilter)
{
    // First splits at every bar; a trailing bar adds no empty part, because the loop stops once
    // nStart reaches the end.
    std::vector<SFileFilter> filters;
    std::vector<std::string> parts;
    size_t nStart = 0;
    while (nStart < strFilter.size()) {
        const size_t nBar = strFilter.find('|', nStart);
        parts.push_back(strFilter.substr(nStart, nBar == std::string::npos ? std::string::npos : nBar - nStart));
        if (nBar == std::string::npos)
            break;
        nStart = nBar + 1;
    }
    // Parts are taken in pairs, name then patterns, and an odd last part is dropped. "Images
    // (*.png;*.jpg)|*.png;*.jpg|" gives one filter named "Images" with the patterns *.png and
    // *.jpg.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        SFileFilter filter;
        const size_t nParen = parts[i].find(" (");
        // The name is the text before the first " (", or the whole part when there is none.
        filter.strName = nParen == std::string::npos ? parts[i] : parts[i].substr(0, nParen);
        size_t nPos = 0;
        const std::string& strPatterns = parts[i + 1];
        // The <= lets an empty pattern string end the loop through the npos break; empty segments,
        // as in "*.a;;*.b", are skipped.
        while (nPos <= strPatterns.size()) {
            const size_t nSemi = strPatterns.find(';', nPos);
            const std::string strPattern
                = strPatterns.substr(nPos, nSemi == std::string::npos ? std::string::npos : nSemi - nPos);
            if (!strPattern.empty())
                filter.patterns.push_back(strPattern);
            if (nSemi == std::string::npos)
                break;
            nPos = nSemi + 1;
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

} // namespace

// ---------------------------------------------------------------------------
// CCustomItemFileBox

CCustomItemFileBox::CCustomItemFileBox(const SConfigItem& item, QWidget* pParent)
    : QWidget(pParent)
    , m_initialFolder(item.initialFolder)
    , m_strFilter(item.strFilter)
{
    // The edit starts with the item's value; the filter string and the initial folder are kept for
    // Browse.
    m_pEdit = new QLineEdit(QString::fromStdString(item.strValue), this);
    auto* pBrowse = new QToolButton(this);
    pBrowse->setText(QStringLiteral("..."));
    // Both carry the row's caption for a screen reader.
    const QString strCaption = QString::fromStdString(item.strCaption);
    m_pEdit->setAccessibleName(strCaption);
    pBrowse->setAccessibleName(strCaption);
    pBrowse->setAccessibleDescription(QStringLiteral("Chooses a file"));
    connect(pBrowse, &QToolButton::clicked, this, &CCustomItemFileBox::Browse);
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(2);
    pLayout->addWidget(m_pEdit, 1);
    pLayout->addWidget(pBrowse);
}

QString CCustomItemFileBox::GetValue() const
{
    return m_pEdit->text();
}

void CCustomItemFileBox::SetValue(const QString& strValue)
{
    m_pEdit->setText(strValue);
}

void CCustomItemFileBox::Browse()
{
    SFilePrompt prompt;
    prompt.bMustExist = true;
    prompt.bOverwritePrompt = true;
    prompt.filters = ParseFilter(m_strFilter);
    // A path already typed sets the prompt's folder and name; an empty field falls back to the
    // item's initial folder.
    const std::filesystem::path current = m_pEdit->text().toStdString();
    if (current.empty()) {
        prompt.initialFolder = m_initialFolder;
    } else {
        prompt.initialFolder = current.parent_path();
        prompt.strInitialName = current.filename().string();
    }
    std::vector<std::filesystem::path> paths;
    // Only the first chosen path is used; a cancelled or empty result leaves the text unchanged.
    if (PromptForFiles(prompt, paths) && !paths.empty())
        m_pEdit->setText(QString::fromStdString(paths.front().string()));
}

// ---------------------------------------------------------------------------
// CPropertyPageGrid

CPropertyPageGrid::CPropertyPageGrid(const SConfigPage& page, QWidget* pParent)
    : QWidget(pParent)
{
    // Column 0 holds the caption and column 1 the editor widget; there is no selection or focus,
    // so the rows act as a form rather than a list.
    m_pGrid = new QTreeWidget(this);
    m_pGrid->setColumnCount(2);
    m_pGrid->setHeaderHidden(true);
    m_pGrid->setRootIsDecorated(false);
    m_pGrid->setSortingEnabled(false);
    m_pGrid->setSelectionMode(QAbstractItemView::NoSelection);
    m_pGrid->setFocusPolicy(Qt::NoFocus);
    m_pGrid->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_pGrid->header()->setStretchLastSection(true);
    m_pGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The colour %3 serves both for the frame and for the line under every row.
    m_pGrid->setStyleSheet(QStringLiteral("QTreeWidget { background: %1; color: %2; border: 1px solid %3; }"
                                          "QTreeWidget::item { border-bottom: 1px solid %3; padding: 2px; }")
                               .arg(kGridBackground.name(), kGridText.name(), kGridLines.name()));
    QPalette palette = m_pGrid->palette();
    palette.setColor(QPalette::Base, kGridBackground);
    palette.setColor(QPalette::Window, kGridBackground);
    palette.setColor(QPalette::Text, kGridText);
    palette.setColor(QPalette::WindowText, kGridText);
    m_pGrid->setPalette(palette);

    // Editors go into m_editors in the same order as page.items; Store and FindEditor match an
    // editor to its item by that index.
    for (const SConfigItem& item : page.items) {
        auto* pRow = new QTreeWidgetItem(m_pGrid, { QString::fromStdString(item.strCaption) });
        QWidget* pEditor = nullptr;
        switch (item.kind) {
        case EConfigItemKind::YesNo: {
            // Created without a parent; setItemWidget below hands it to the grid, which then owns
            // it.
            auto* pCheck = new QCheckBox;
            pCheck->setChecked(item.bValue);
            SetBoxColors(pCheck);
            pEditor = pCheck;
            break;
        }
        case EConfigItemKind::Text: {
            auto* pEdit = new QLineEdit(QString::fromStdString(item.strValue));
            if (item.bNamePart)
                new CNamePartValidator(pEdit);
            pEditor = pEdit;
            break;
        }
        case EConfigItemKind::Number: {
            auto* pSpin = new QSpinBox;
            // The full int range, so a stored number is shown as is and not clamped to the spin
            // box's default 0..99.
            pSpin->setRange(INT_MIN, INT_MAX);
            pSpin->setValue(item.nValue);
            pEditor = pSpin;
            break;
        }
        case EConfigItemKind::Option: {
            auto* pCombo = new QComboBox;
            for (const SConfigOption& option : item.options)
                pCombo->addItem(QString::fromStdString(option.strText), option.nValue);
            // findData gives -1 when the stored value is not among the options, which leaves no
            // entry selected.
            pCombo->setCurrentIndex(pCombo->findData(item.nValue));
            pEditor = pCombo;
            break;
        }
        case EConfigItemKind::Colour:
            pEditor = new CColorItem(item.nValue, nullptr);
            break;
        case EConfigItemKind::FileBox:
            pEditor = new CCustomItemFileBox(item);
            break;
        }
        // The object name is the item's key, so the editor can be found among the sheet's children
        // by that key.
        pEditor->setObjectName(QString::fromStdString(item.strKey));
        // The editor is named after its row's caption (the grid's first
        // column is no label a screen reader ties to it).
        pEditor->setAccessibleName(QString::fromStdString(item.strCaption));
        m_pGrid->setItemWidget(pRow, 1, pEditor);
        m_editors.push_back(pEditor);
    }
    // A yes/no item's caption is its check box's label: a click on it
    // toggles the box as a click on the box does.
    connect(m_pGrid, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* pRow, int nColumn) {
        // Only clicks on the caption column count; clicks in column 1 already reach the editor
        // itself.
        if (nColumn != 0 || pRow == nullptr)
            return;
        auto* pCheck = qobject_cast<QCheckBox*>(m_pGrid->itemWidget(pRow, 1));
        if (pCheck != nullptr && pCheck->isEnabled())
            pCheck->click();
    });
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pGrid);
}

void CPropertyPageGrid::Store(SConfigPage& page) const
{
    // Stops at the shorter of the two lists; items without an editor keep their values.
    for (size_t i = 0; i < page.items.size() && i < m_editors.size(); ++i) {
        SConfigItem& item = page.items[i];
        QWidget* pEditor = m_editors[i];
        switch (item.kind) {
        case EConfigItemKind::YesNo:
            // Each cast relies on the constructor having made, at this index, the editor for this
            // item's kind.
            item.bValue = static_cast<QCheckBox*>(pEditor)->isChecked();
            break;
        case EConfigItemKind::Text:
            item.strValue = static_cast<QLineEdit*>(pEditor)->text().toStdString();
            break;
        case EConfigItemKind::Number:
            item.nValue = static_cast<QSpinBox*>(pEditor)->value();
            break;
        case EConfigItemKind::Option: {
            // No choice made keeps a stored value the list does not offer.
            const auto* pCombo = static_cast<QComboBox*>(pEditor);
            if (pCombo->currentIndex() >= 0)
                item.nValue = pCombo->currentData().toInt();
            break;
        }
        case EConfigItemKind::Colour:
            item.nValue = static_cast<CColorItem*>(pEditor)->GetValue();
            break;
        case EConfigItemKind::FileBox:
            item.strValue = static_cast<CCustomItemFileBox*>(pEditor)->GetValue().toStdString();
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// CConfigurationSheet

CConfigurationSheet::CConfigurationSheet(CConfiguration& config, QWidget* pParent)
    : QDialog(pParent)
    , m_config(config)
{
    setWindowTitle(QString::fromUtf8(CConfiguration::kCaption));
    // Navigator rows, stack pages and m_pages are filled in the order of config.pages, so one row
    // index selects the matching page.
    m_pNavigator = new QListWidget(this);
    m_pStack = new QStackedWidget(this);
    m_pStack->setMinimumSize(kPageWidth, kPageHeight);
    for (const SConfigPage& page : config.pages) {
        m_pNavigator->addItem(QString::fromStdString(page.strCaption));
        auto* pPage = new CPropertyPageGrid(page, m_pStack);
        m_pStack->addWidget(pPage);
        m_pages.push_back(pPage);
    }
    // Fixed to the widest caption plus 24 pixels, so the stack gets the rest of the width.
    m_pNavigator->setFixedWidth(m_pNavigator->sizeHintForColumn(0) + 24);
    connect(m_pNavigator, &QListWidget::currentRowChanged, m_pStack, &QStackedWidget::setCurrentIndex);
    m_pNavigator->setCurrentRow(0);

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(m_pNavigator);
    pTop->addWidget(m_pStack, 1);
    auto* pMain = new QVBoxLayout(this);
    pMain->addLayout(pTop, 1);
    pMain->addWidget(pButtons);
    // Wide enough for the longest caption beside its editor.
    resize(kSheetWidth, kSheetHeight);
}

// Searches by key over all pages in page order and returns the first editor found, or nullptr when
// no item has that key; the item index i is also the editor index.
QWidget* CConfigurationSheet::FindEditor(const std::string& strKey) const
{
    for (size_t p = 0; p < m_pages.size(); ++p)
        for (size_t i = 0; i < m_config.pages[p].items.size(); ++i)
            if (m_config.pages[p].items[i].strKey == strKey)
                return m_pages[p]->GetEditor(i);
    return nullptr;
}

void CConfigurationSheet::accept()
{
    // Each page writes back into the configuration given to the constructor, and only here, so a
    // rejected dialog leaves it untouched.
    for (size_t p = 0; p < m_pages.size(); ++p)
        m_pages[p]->Store(m_config.pages[p]);
    QDialog::accept();
}

bool RunConfigurationSheet(CConfiguration& config, QWidget* pOwner)
{
    // Runs modally; the result is true only on OK, the one path by which the configuration is
    // changed.
    CConfigurationSheet sheet(config, pOwner);
    return sheet.exec() == QDialog::Accepted;
}
