#ifndef QUILLON_TESTS_NETWORKLINES_H
#define QUILLON_TESTS_NETWORKLINES_H

#include <QLoggingCategory>
#include <QString>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The lines of the library's "quillon.network" category while the object lives; with `on`
// the category is turned on, as a host does. Every message still goes to the handler
// before (the secrets check reads them all).
class NetworkLines
{
public:
    explicit NetworkLines(bool on)
    {
        lines().clear();
        previous() = qInstallMessageHandler(&take);
        if (on)
            QLoggingCategory::setFilterRules(QStringLiteral("quillon.network.info=true"));
    }
    ~NetworkLines()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous());
    }
    NetworkLines(const NetworkLines&) = delete;
    NetworkLines& operator=(const NetworkLines&) = delete;

    std::string all() const
    {
        std::lock_guard<std::mutex> guard(mutex());
        std::string text;
        for (const std::string& line : lines())
            text += line + "\n";
        return text;
    }
    bool has(const std::string& part) const { return all().find(part) != std::string::npos; }

private:
    static void take(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && std::strcmp(context.category, "quillon.network") == 0)
        {
            std::lock_guard<std::mutex> guard(mutex());
            lines().push_back(text.toStdString());
        }
        if (previous())
            previous()(type, context, text);
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

#endif
