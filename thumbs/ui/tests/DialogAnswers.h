#pragma once
// Answers a program's modal file dialogs and message boxes as a user does,
// from a list of steps, while the program waits in them: "offer" saves under
// the name the dialog offers, "type:NAME" under NAME, "cancel" cancels a
// file dialog, "yes" and "no" press a box's button (a box without it: OK).
// Save dialogs are first taken to the folder given. Records the name each
// file dialog offered and the text of each box.
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class CDialogAnswers {
public:
    CDialogAnswers()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start(20);
    }

    // The steps of the dialogs to come, and the folder save dialogs go to;
    // clears what was recorded.
    void Expect(const std::filesystem::path& folder, std::deque<std::string> steps)
    {
        m_folder = folder;
        m_steps = std::move(steps);
        offered.clear();
        asked.clear();
    }
    bool AllTaken() const { return m_steps.empty(); }
    std::string NextStep() const { return m_steps.empty() ? std::string() : m_steps.front(); }

    // The name each file dialog offered and the text of each box, in order.
    std::vector<std::string> offered;
    std::vector<std::string> asked;
    // The next box is saved as a screenshot of this name (empty: none).
    std::string strBoxShot;

private:
    void Answer()
    {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal == nullptr || !pModal->isVisible())
            return;
        // A dialog is answered once, until it has finished: the next one
        // may be made at the same address.
        auto* pDialog = qobject_cast<QDialog*>(pModal);
        if (pDialog == nullptr || pDialog == m_pAnswered)
            return;
        if (auto* pFiles = qobject_cast<QFileDialog*>(pDialog)) {
            Answering(pDialog);
            AnswerFiles(*pFiles, TakeStep());
        } else if (auto* pBox = qobject_cast<QMessageBox*>(pDialog)) {
            Answering(pDialog);
            AnswerBox(*pBox, TakeStep());
        }
    }

    void Answering(QDialog* pDialog)
    {
        m_pAnswered = pDialog;
        QObject::connect(pDialog, &QDialog::finished, pDialog, [this] { m_pAnswered = nullptr; });
    }

    std::string TakeStep()
    {
        if (m_steps.empty())
            return "cancel";
        std::string strStep = m_steps.front();
        m_steps.pop_front();
        return strStep;
    }

    void AnswerFiles(QFileDialog& files, const std::string& strStep)
    {
        auto* pEdit = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* pButtons = files.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (pEdit == nullptr || pButtons == nullptr || pButtons->button(QDialogButtonBox::Save) == nullptr) {
            ADD_FAILURE() << "not a save dialog";
            files.reject();
            return;
        }
        const QString strOffered = pEdit->text();
        offered.push_back(strOffered.toStdString());
        if (strStep != "offer" && strStep.rfind("type:", 0) != 0) {
            files.reject();
            return;
        }
        files.setDirectory(QString::fromStdString(m_folder.string()));
        pEdit->setText(strStep == "offer" ? strOffered : QString::fromStdString(strStep.substr(5)));
        pButtons->button(QDialogButtonBox::Save)->click();
    }

    void AnswerBox(QMessageBox& box, const std::string& strStep)
    {
        asked.push_back(box.text().toStdString());
        if (!strBoxShot.empty()) {
            box.grab().save(QString::fromStdString(ScreenshotPath(strBoxShot)));
            strBoxShot.clear();
        }
        QAbstractButton* pButton = box.button(strStep == "yes" ? QMessageBox::Yes : QMessageBox::No);
        if (pButton == nullptr)
            pButton = box.button(QMessageBox::Ok);
        if (pButton != nullptr)
            pButton->click();
        else
            box.reject();
    }

    QTimer m_timer;
    std::filesystem::path m_folder;
    std::deque<std::string> m_steps;
    QDialog* m_pAnswered = nullptr;
};
