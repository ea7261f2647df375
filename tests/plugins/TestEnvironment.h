/*
 * Gives a test its own environment variables and home folder and restores the process afterwards.
 * TemporaryHome creates a folder and points HOME at it through its ScopedEnvironment; on
 * destruction it deletes the folder, and the environment member then puts the old variables back.
 * The variables belong to the whole process, so code running at the same time sees the changes
 * too.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace talvik::test
{

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    // A copy would restore the same variables a second time.
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    void set (const std::string& name, const std::optional<std::string>& value)
    {
        // Only the value found before the first change is kept, so setting LANG twice still
        // restores the original. An empty optional records that the variable did not exist and
        // must be unset again.
        if (! saved.contains (name))
        {
            const char* old = std::getenv (name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

// A fresh, empty HOME for one test, so nothing touches the user's real configuration; the
// system language is English unless a test says otherwise.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellaro-home-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        environment.set ("HOME", folder.getFullPathName().toStdString());
        // Without this variable the XDG default applies, $HOME/.config, which is the path
        // configFolder gives.
        environment.set ("XDG_CONFIG_HOME", std::nullopt);
        setSystemLanguage ("en_GB.UTF-8");
    }

    ~TemporaryHome() { folder.deleteRecursively(); }

    void setSystemLanguage (const std::string& locale)
    {
        // LC_ALL outranks LC_MESSAGES, which outranks LANG, so both must be gone for LANG to
        // count.
        environment.set ("LC_ALL", std::nullopt);
        environment.set ("LC_MESSAGES", std::nullopt);
        environment.set ("LANG", locale);
    }

    juce::File getFolder() const { return folder; }
    juce::File configFolder() const { return folder.getChildFile (".config"); }
    juce::File settingsFile() const { return configFolder().getChildFile ("Halvora/common.json"); }

    ScopedEnvironment environment;

private:
    juce::File folder;
};

} // namespace talvik::test
