#pragma once
// The save dialog of the processed image: a file chooser with one file type
// per output format and, below it, the format's options (JPEG quality, LZW
// compression, a new size, conversion to sRGB, EXIF data and resolution).
// It shows and edits a CSaveFileDialogState, which holds every rule.

#include "editor/app/document/SaveFileDialogState.h"

#include <QDialog>

#include <memory>

class CChooserPlace;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QSlider;

class CSaveFileDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog over the state (kept by the caller); it opens in the
    // state's folder with its file name and the type of its format.
    CSaveFileDialog(CSaveFileDialogState& state, QWidget* pParent = nullptr);
    ~CSaveFileDialog() override;

    QFileDialog* GetFileDialog() const { return m_pFiles; }
    QSlider* GetQualitySlider() const { return m_pQuality; }
    QLabel* GetQualityValue() const { return m_pQualityValue; }
    QCheckBox* GetLzw() const { return m_pLzw; }
    QCheckBox* GetResize() const { return m_pResize; }
    QLineEdit* GetWidthField() const { return m_pWidth; }
    QLineEdit* GetHeightField() const { return m_pHeight; }
    QCheckBox* GetSRGB() const { return m_pSRGB; }
    QLineEdit* GetResolutionField() const { return m_pResolution; }
    QCheckBox* GetExif() const { return m_pExif; }
    // The chooser's file name box and its text.
    QLineEdit* GetFileNameBox() const;
    QString GetFileNameText() const;

    // The filter entry of a format (1 to 3).
    static QString FilterOfFormat(int32_t nFormat);

private:
    void OnTypeChange(const QString& strFilter);
    void OnFileChosen(const QString& strPath);
    // Shows the controls of the state's format and the state's values.
    void UpdateLayout();
    void ShowSize();

    CSaveFileDialogState& m_state;
    // The folder and name the chooser opens with, their bytes kept.
    std::unique_ptr<CChooserPlace> m_pPlace;
    QFileDialog* m_pFiles = nullptr;
    QLabel* m_pQualityLabel = nullptr;
    QSlider* m_pQuality = nullptr;
    QLabel* m_pQualityValue = nullptr;
    QCheckBox* m_pLzw = nullptr;
    QCheckBox* m_pResize = nullptr;
    QLineEdit* m_pWidth = nullptr;
    QLineEdit* m_pHeight = nullptr;
    QCheckBox* m_pSRGB = nullptr;
    QLineEdit* m_pResolution = nullptr;
    QCheckBox* m_pExif = nullptr;
};

// Runs the dialog over the main window; true when a file was chosen (the
// state then holds it). Installed as the document's save dialog.
bool RunSaveFileDialog(CSaveFileDialogState& state);
