#include "editor/ui/dialogs/CSaveFileDialog.h"

#include "common/CommonFileName.h"
#include "common/MessageBoxes.h"
#include "common/PathStrings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// Each type lists its files under both extensions (the chooser matches them
// without case).
const char* const kFilterNames[]
    = { "Image JPEG (*.jpg *.jpeg)", "Image TIFF-8 bit (*.tif *.tiff)", "Image TIFF-16 bit (*.tif *.tiff)" };

// A number box's value, read in the locale its validator accepted the text
// in (the user's: "1.000" in German, "1,000" in English); 0 when it holds no
// number.
int BoxNumber(const QLineEdit* pBox)
{
    const QValidator* pValidator = pBox->validator();
    bool bOk = false;
    const int n = (pValidator != nullptr ? pValidator->locale() : QLocale::c()).toInt(pBox->text(), &bOk);
    return bOk ? n : 0;
}

} // namespace

QString CSaveFileDialog::FilterOfFormat(int32_t nFormat)
{
    if (nFormat < SAVE_FORMAT_JPEG || nFormat > SAVE_FORMAT_TIFF16)
        nFormat = SAVE_FORMAT_JPEG;
    return QString::fromLatin1(kFilterNames[nFormat - 1]);
}

CSaveFileDialog::CSaveFileDialog(CSaveFileDialogState& state, QWidget* pParent)
    : QDialog(pParent)
    , m_state(state)
{
    setWindowTitle(QStringLiteral("Save Image"));
    setSizeGripEnabled(true);

    m_pFiles = new QFileDialog(this);
    m_pFiles->setWindowFlags(Qt::Widget);
    m_pFiles->setOption(QFileDialog::DontUseNativeDialog, true);
    m_pFiles->setAcceptMode(QFileDialog::AcceptSave);
    m_pFiles->setFileMode(QFileDialog::AnyFile);
    // The replace question is about the file the save writes, asked once
    // the name has its type's extension (OnFileChosen), never about the
    // name as typed.
    m_pFiles->setOption(QFileDialog::DontConfirmOverwrite, true);
    QStringList filters;
    for (int32_t nFormat = SAVE_FORMAT_JPEG; nFormat <= SAVE_FORMAT_TIFF16; ++nFormat)
        filters << FilterOfFormat(nFormat);
    m_pFiles->setNameFilters(filters);
    const int32_t nFormat
        = (state.nFormat >= SAVE_FORMAT_JPEG && state.nFormat <= SAVE_FORMAT_TIFF16) ? state.nFormat : SAVE_FORMAT_JPEG;
    m_state.nFormat = nFormat;
    m_pFiles->selectNameFilter(FilterOfFormat(nFormat));
    m_pFiles->setDefaultSuffix(QString::fromStdString(CSaveFileDialogState::ExtensionOfFormat(nFormat)));
    // The folder and the name keep their bytes, also where they are not
    // UTF-8 (CChooserPlace).
    m_pPlace = std::make_unique<CChooserPlace>(state.initialFolder.string(), state.strFileName);
    if (!m_pPlace->FolderText().isEmpty())
        m_pFiles->setDirectory(m_pPlace->FolderText());
    if (!state.strFileName.empty())
        m_pFiles->selectFile(m_pPlace->NameText());

    // Options.
    m_pQualityLabel = new QLabel(QStringLiteral("JPEG Quality"));
    m_pQuality = new QSlider(Qt::Horizontal);
    m_pQuality->setAccessibleName(m_pQualityLabel->text());
    m_pQuality->setRange(4, 10);
    m_pQuality->setTickInterval(1);
    m_pQuality->setPageStep(1);
    m_pQuality->setTickPosition(QSlider::TicksBelow);
    m_pQualityValue = new QLabel;
    m_pLzw = new QCheckBox(QStringLiteral("LZW Compression"));
    m_pResize = new QCheckBox(QStringLiteral("Change size"));
    m_pWidth = new QLineEdit;
    m_pHeight = new QLineEdit;
    m_pWidth->setValidator(new QIntValidator(this));
    m_pHeight->setValidator(new QIntValidator(this));
    m_pSRGB = new QCheckBox(QStringLiteral("Convert image ICC profile to sRGB"));
    m_pResolution = new QLineEdit;
    m_pResolution->setValidator(new QIntValidator(this));
    m_pExif = new QCheckBox(QStringLiteral("EXIF"));

    auto* pOptions = new QGridLayout;
    pOptions->addWidget(m_pQualityLabel, 0, 0);
    pOptions->addWidget(m_pLzw, 0, 0);
    pOptions->addWidget(m_pQuality, 0, 1, 1, 3);
    pOptions->addWidget(m_pQualityValue, 0, 4);
    pOptions->addWidget(m_pResize, 1, 0);
    // Each box carries the label before it as its name (and the label points
    // at it), so that a screen reader says "Width" rather than "edit".
    const auto addBox = [pOptions](const QString& strLabel, QLineEdit* pBox, int nRow, int nColumn) {
        auto* pLabel = new QLabel(strLabel);
        pLabel->setBuddy(pBox);
        pBox->setAccessibleName(strLabel);
        pOptions->addWidget(pLabel, nRow, nColumn);
        pOptions->addWidget(pBox, nRow, nColumn + 1);
    };
    addBox(QStringLiteral("Width"), m_pWidth, 1, 1);
    addBox(QStringLiteral("Height"), m_pHeight, 1, 3);
    pOptions->addWidget(m_pSRGB, 2, 0, 1, 2);
    pOptions->addWidget(m_pExif, 2, 2);
    addBox(QStringLiteral("DPI"), m_pResolution, 2, 3);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pFiles, 1);
    pLayout->addLayout(pOptions);

    // Initial values.
    m_state.LimitSize();
    m_pQuality->setValue(m_state.nQuality / 10);
    m_pQualityValue->setText(QString::number(m_pQuality->value()));
    m_pLzw->setChecked(m_state.bLZW);
    m_pResize->setChecked(m_state.bResize);
    m_pSRGB->setChecked(m_state.bSRGB);
    m_pExif->setChecked(m_state.bExif);
    if (m_state.nResolution != 0)
        m_pResolution->setText(QString::number(m_state.nResolution));
    ShowSize();
    UpdateLayout();

    connect(m_pQuality, &QSlider::valueChanged, this, [this](int nPos) {
        m_state.OnQualitySlider(nPos);
        m_pQualityValue->setText(QString::number(nPos));
    });
    connect(m_pLzw, &QCheckBox::toggled, this, [this](bool b) { m_state.bLZW = b; });
    connect(m_pResize, &QCheckBox::toggled, this, [this](bool b) {
        m_state.bResize = b;
        UpdateLayout();
    });
    connect(m_pSRGB, &QCheckBox::toggled, this, [this](bool b) { m_state.bSRGB = b; });
    connect(m_pExif, &QCheckBox::toggled, this, [this](bool b) {
        m_state.bExif = b;
        UpdateLayout();
    });
    connect(m_pWidth, &QLineEdit::editingFinished, this, [this] {
        m_state.OnWidthEdited(BoxNumber(m_pWidth));
        ShowSize();
    });
    connect(m_pHeight, &QLineEdit::editingFinished, this, [this] {
        m_state.OnHeightEdited(BoxNumber(m_pHeight));
        ShowSize();
    });
    connect(m_pResolution, &QLineEdit::editingFinished, this, [this] {
        m_state.OnResolutionEdited(BoxNumber(m_pResolution));
        m_pResolution->setText(QString::number(m_state.nResolution));
    });
    // The name follows the name box once each change is over; the chooser's
    // own change of the box when the type changes is not taken (the state
    // keeps the whole name through it).
    if (QLineEdit* pName = GetFileNameBox()) {
        m_state.strFileName = m_pPlace->NameOf(pName->text());
        connect(pName, &QLineEdit::textChanged, this, [this](const QString& strText) {
            m_state.OnNameBoxChanged(m_pPlace->NameOf(strText));
            QTimer::singleShot(0, this, [this] { m_state.OnNameBoxSettled(); });
        });
    }
    connect(m_pFiles, &QFileDialog::filterSelected, this, &CSaveFileDialog::OnTypeChange);
    connect(m_pFiles, &QFileDialog::fileSelected, this, &CSaveFileDialog::OnFileChosen);
    connect(m_pFiles, &QFileDialog::rejected, this, &QDialog::reject);
}

// A size box that has the focus ends its edit when the window goes (its
// editingFinished on losing the focus), by then after this dialog's own
// part is gone: the boxes are let go first.
CSaveFileDialog::~CSaveFileDialog()
{
    for (QLineEdit* pBox : { m_pWidth, m_pHeight, m_pResolution })
        pBox->disconnect(this);
}

QLineEdit* CSaveFileDialog::GetFileNameBox() const
{
    return m_pFiles->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QString CSaveFileDialog::GetFileNameText() const
{
    const QLineEdit* pEdit = GetFileNameBox();
    return pEdit != nullptr ? pEdit->text() : QString();
}

void CSaveFileDialog::OnTypeChange(const QString& strFilter)
{
    int32_t nFormat = SAVE_FORMAT_JPEG;
    for (int32_t n = SAVE_FORMAT_JPEG; n <= SAVE_FORMAT_TIFF16; ++n) {
        if (strFilter == FilterOfFormat(n))
            nFormat = n;
    }
    m_state.OnTypeChange(nFormat);
    m_pFiles->setDefaultSuffix(QString::fromStdString(CSaveFileDialogState::ExtensionOfFormat(nFormat)));
    if (!m_state.strFileName.empty()) {
        if (QLineEdit* pEdit = GetFileNameBox())
            pEdit->setText(CChooserPlace::TextOf(m_state.strFileName));
    }
    UpdateLayout();
}

void CSaveFileDialog::OnFileChosen(const QString& strPath)
{
    m_state.OnFileChosen(m_pPlace->PathOf(strPath));
    std::error_code error;
    if (std::filesystem::exists(m_state.chosenPath, error)) {
        if (DoMessageBox(this, ReplaceFileQuestion(m_state.chosenPath.string()), MB_YESNO | MB_ICONWARNING) != IDYES) {
            // The chooser hides itself once this returns: it comes back for
            // another name.
            m_state.chosenPath.clear();
            QTimer::singleShot(0, m_pFiles, [this] { m_pFiles->show(); });
            return;
        }
    }
    m_state.strFileName = m_state.chosenPath.filename().string();
    accept();
}

void CSaveFileDialog::UpdateLayout()
{
    const bool bJpeg = m_state.ShowsQuality();
    m_pQualityLabel->setVisible(bJpeg);
    m_pQuality->setVisible(bJpeg);
    m_pQuality->setEnabled(bJpeg);
    m_pQualityValue->setVisible(bJpeg);
    m_pLzw->setVisible(m_state.ShowsLzw());
    m_pWidth->setEnabled(m_state.SizeFieldsEnabled());
    m_pHeight->setEnabled(m_state.SizeFieldsEnabled());
    m_pResolution->setEnabled(m_state.ResolutionEnabled());
    m_pSRGB->setEnabled(m_state.SRGBEnabled());
}

void CSaveFileDialog::ShowSize()
{
    m_pWidth->setText(QString::number(m_state.nWidth));
    m_pHeight->setText(QString::number(m_state.nHeight));
}

bool RunSaveFileDialog(CSaveFileDialogState& state)
{
    CSaveFileDialog dialog(state, GetMessageOwner());
    return dialog.exec() == QDialog::Accepted && !state.chosenPath.empty();
}
