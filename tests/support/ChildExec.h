#pragma once
// What a test hands to execve in a forked child, all made before the fork. The test's own
// threads (a fake service's, say) may hold the allocator's or the environment's lock at
// the moment of the fork, and a child that allocates or calls setenv before it executes
// would wait for that lock forever: the child must only redirect and call execve.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h> // execve, _exit, environ

namespace korvalis::testing {

class ChildExec {
public:
    // argv[0] is the program. The environment is this process's, without the names in
    // unset and with set's entries in place of any of the same name.
    ChildExec(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>> &set,
              const std::vector<std::string> &unset = {})
        : m_argv(std::move(argv))
    {
        const auto dropped = [&](std::string_view entry) {
            const std::string_view name = entry.substr(0, entry.find('='));
            for (const std::string &n : unset)
                if (name == n)
                    return true;
            for (const auto &[n, value] : set)
                if (name == n)
                    return true;
            return false;
        };
        for (char **e = environ; *e; ++e)
            if (!dropped(*e))
                m_env.emplace_back(*e);
        for (const auto &[name, value] : set)
            m_env.push_back(name + "=" + value);
        for (std::string &a : m_argv)
            m_argvPointers.push_back(a.data());
        m_argvPointers.push_back(nullptr);
        for (std::string &e : m_env)
            m_envPointers.push_back(e.data());
        m_envPointers.push_back(nullptr);
    }
    ChildExec(const ChildExec &) = delete;
    ChildExec &operator=(const ChildExec &) = delete;

    // In the child after the fork: nothing but execve, then _exit(127) when it failed.
    [[noreturn]] void exec() const
    {
        ::execve(m_argv.front().c_str(), m_argvPointers.data(), m_envPointers.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> m_argv;
    std::vector<std::string> m_env;
    std::vector<char *> m_argvPointers;
    std::vector<char *> m_envPointers;
};

} // namespace korvalis::testing
