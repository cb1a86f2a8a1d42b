/*
 * Edits a whole number as free text: the line edit's text is the only state, and value() reads it
 * afresh on each call. Keys are filtered before they reach the text, while the range is applied
 * later, by setValue, a step or the loss of focus. Until then value() can lie outside the range.
 */
#include "app/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <climits>

namespace kelvara {

TSpinEdit::TSpinEdit(int minValue, int maxValue, int value, QWidget* parent)
    : QAbstractSpinBox(parent), minValue_(minValue), maxValue_(maxValue)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    lineEdit()->setText(QString::number(value));
}

int TSpinEdit::value() const
{
    const QString text = lineEdit()->text();
    bool ok = false;
    // Whole decimal numbers only: an optional sign and digits.
    static const auto isWhole = [](const QString& t) {
        if (t.isEmpty())
            return false;
        const qsizetype first = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
        if (first == t.size())
            return false;
        for (qsizetype i = first; i < t.size(); ++i)
            if (t[i] < u'0' || t[i] > u'9')
                return false;
        return true;
    };
    // Checked before the conversion because toLongLong would also take spaces around the number.
    // "", "-" and "3.5" all stop here and read as the minimum.
    if (!isWhole(text))
        return minValue_;
    const qlonglong number = text.toLongLong(&ok);
    // A number too long for 64 bits clears ok; one that only exceeds int is caught by the
    // comparisons.
    if (!ok || number < INT_MIN || number > INT_MAX)
        return minValue_;
    return static_cast<int>(number);
}

void TSpinEdit::setValue(int value)
{
    lineEdit()->setText(QString::number(clamped(value)));
}

void TSpinEdit::setText(const QString& text)
{
    lineEdit()->setText(text);
}

int TSpinEdit::clamped(long long value) const
{
    return static_cast<int>(std::clamp<long long>(value, minValue_, maxValue_));
}

void TSpinEdit::stepBy(int steps)
{
    // Added as long long, so a step from INT_MAX cannot overflow. With a range of 0 to 100, "250"
    // stepped down once gives 249, then 100.
    lineEdit()->setText(QString::number(clamped(static_cast<long long>(value()) + steps)));
}

QValidator::State TSpinEdit::validate(QString&, int&) const
{
    // Typed characters are filtered in keyPressEvent; the text itself may be anything.
    return QValidator::Acceptable;
}

bool TSpinEdit::acceptsCharacter(QChar c) const
{
    // Tested before the control characters, which would otherwise let both through.
    if (c == u'\r' || c == u'\n')
        return false;
    if (c.unicode() < 32)
        return true;
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == locale().decimalPoint().front();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QApplication::beep();
        event->accept();
        return;
    }
    const QString text = event->text();
    // Ctrl and Alt combinations skip the filter, so shortcuts reach the base class.
    if (!text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        for (const QChar c : text) {
            if (!acceptsCharacter(c)) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // Corrected before the base class announces the end of editing. Text that is no whole number
    // already reads as the minimum, so it stays as typed.
    const int current = value();
    if (clamped(current) != current)
        setValue(current);
    QAbstractSpinBox::focusOutEvent(event);
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

} // namespace kelvara
