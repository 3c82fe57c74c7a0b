// Stands in for the Core library of the other Qt major, loaded as in a host of that major:
// it exports the member in which Qt keeps the application object, set when told.
#if defined(_WIN32)
#define OTHERQT_EXPORT __declspec(dllexport)
#else
#define OTHERQT_EXPORT __attribute__((visibility("default")))
#endif

class OTHERQT_EXPORT QCoreApplication
{
public:
    static QCoreApplication* self;
};

QCoreApplication* QCoreApplication::self = nullptr;

extern "C" OTHERQT_EXPORT void SetApplication(bool bExists)
{
    static QCoreApplication application;
    QCoreApplication::self = bExists ? &application : nullptr;
}
