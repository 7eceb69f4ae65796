#pragma once
// The configuration sheet: a list of pages on the left, one property grid
// per page, OK and Cancel. It shows the items of a CConfiguration and, on
// OK, puts the edited values back into them; what the values do to the
// settings is the CConfiguration's business.

#include "editor/app/settings/CConfiguration.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTreeWidget;

// A property item with an editable path and a browse button that opens a
// file dialog on the current value (or, when it is empty, in the initial
// folder) with the item's filter.
class CCustomItemFileBox : public QWidget {
    Q_OBJECT
public:
    CCustomItemFileBox(const SConfigItem& item, QWidget* pParent = nullptr);

    QString GetValue() const;
    void SetValue(const QString& strValue);
    // The browse button's work: on OK the chosen path becomes the value.
    void Browse();

private:
    std::filesystem::path m_initialFolder;
    std::string m_strFilter;
    QLineEdit* m_pEdit = nullptr;
};

// One page of the sheet: a grid of (caption, editor) rows that fills the
// page, dark with light text, items in their order.
class CPropertyPageGrid : public QWidget {
    Q_OBJECT
public:
    CPropertyPageGrid(const SConfigPage& page, QWidget* pParent = nullptr);

    // Puts the editors' values into the page's items.
    void Store(SConfigPage& page) const;
    QTreeWidget* GetGrid() const { return m_pGrid; }
    // The editor of the item at index nItem.
    QWidget* GetEditor(size_t nItem) const { return m_editors[nItem]; }

private:
    QTreeWidget* m_pGrid = nullptr;
    std::vector<QWidget*> m_editors;
};

class CConfigurationSheet : public QDialog {
    Q_OBJECT
public:
    // Pages are at least 450 by 200.
    static constexpr int kPageWidth = 450;
    static constexpr int kPageHeight = 200;

    CConfigurationSheet(CConfiguration& config, QWidget* pParent = nullptr);

    QListWidget* GetNavigator() const { return m_pNavigator; }
    CPropertyPageGrid* GetPage(int nPage) const { return m_pages[static_cast<size_t>(nPage)]; }
    // The editor of the setting's item; null when the sheet has none.
    QWidget* FindEditor(const std::string& strKey) const;

    void accept() override;

private:
    CConfiguration& m_config;
    QListWidget* m_pNavigator = nullptr;
    QStackedWidget* m_pStack = nullptr;
    std::vector<CPropertyPageGrid*> m_pages;
};

// Runs the sheet modally over pOwner; true when the user accepted it (the
// items then hold the edited values; otherwise they are unchanged).
bool RunConfigurationSheet(CConfiguration& config, QWidget* pOwner);
