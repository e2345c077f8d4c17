// A real LibreOffice Calc for spreadsheet tests and benchmarks: started
// headless with a private user profile, listening for UNO on a free port of
// the loopback interface, with one hidden spreadsheet document open. A
// second UNO client (a short Python program) looks at the cells
// independently of the server's link.
#pragma once

#include <QByteArray>
#include <QString>

namespace dnc::test
{

class CalcInstance
{
public:
    // Starts Calc and opens a spreadsheet document; ok() says whether it
    // worked (why_not() when it did not: Calc or the UNO module missing).
    CalcInstance();
    ~CalcInstance();
    CalcInstance(const CalcInstance &) = delete;
    CalcInstance &operator=(const CalcInstance &) = delete;

    bool ok() const { return ok_; }
    const QString &why_not() const { return why_not_; }
    // The UNO connection string of this Calc.
    QString connection() const;

    // Runs Python code with `sheet` bound to the active sheet of the open
    // document and returns what it prints (stripped).
    QByteArray python(const QByteArray &code) const;

    // True when soffice and the UNO module for /usr/bin/python3 are there.
    static bool available(QString *why_not);

private:
    bool ok_ = false;
    QString why_not_;
    int port_ = 0;
    int pid_ = -1;
    QString profile_;
};

} // namespace dnc::test
