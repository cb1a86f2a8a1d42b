// A whole-number box with up and down buttons that keeps the text as typed: it refuses
// (with a beep) every typed character but digits, signs, the decimal separator and
// control keys other than Enter; a text that is no whole number reads as the minimum,
// and the value is brought into range when the box loses the focus or is stepped.
#pragma once

#include <QAbstractSpinBox>

namespace kelvara {

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TSpinEdit(int minValue, int maxValue, int value, QWidget* parent = nullptr);

    [[nodiscard]] int value() const;
    void setValue(int value);
    // Replaces the text as typed, without bringing it into range.
    void setText(const QString& text);
    [[nodiscard]] int minValue() const { return minValue_; }
    [[nodiscard]] int maxValue() const { return maxValue_; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& position) const override;

    // Whether a typed character is taken (public so the rule can be tested directly).
    [[nodiscard]] bool acceptsCharacter(QChar c) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    StepEnabled stepEnabled() const override;

private:
    [[nodiscard]] int clamped(long long value) const;

    int minValue_;
    int maxValue_;
};

} // namespace kelvara
