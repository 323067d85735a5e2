#pragma once
// "Уведомления…": whether a desktop notice follows a run, and per figure (the six, then each
// optional source's) the change that matters: none, any, a share in percent or a step, and
// whether only a change for the worse counts. Kept in the settings file the CLI reads too.
#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSettings;
class QTableWidget;

class NoticesDialog : public QDialog {
    Q_OBJECT
public:
    explicit NoticesDialog(std::function<QSettings &()> settings, QWidget *parent = nullptr);

    // Loads the stored values on every showing.
    int exec() override;

    QCheckBox *enabled() const { return m_enabled; }
    QTableWidget *table() const { return m_table; }
    // The row of a figure by its key ("yandexpages", "tranco", ...); -1 when there is none.
    int rowOf(const QString &key) const;
    QComboBox *kindBox(int row) const;
    QDoubleSpinBox *amountBox(int row) const;
    QCheckBox *worseOnlyBox(int row) const;

    void save();

private:
    void load();
    void kindChanged(int row);

    std::function<QSettings &()> m_settings;
    QCheckBox *m_enabled = nullptr;
    QTableWidget *m_table = nullptr;
    struct Row {
        QString key;
        bool smallerIsBetter = false;
    };
    std::vector<Row> m_rows;
};
