//! The build script's choices: which C++ compiler and archiver, with which
//! flags, and which libraries to link. Everything here is a pure function
//! of the host triple, the environment and the compiler family, so that a
//! test target can check the choices for hosts this machine is not.
//!
//! The conventions are those of the ecosystem's C and C++ build helper: a
//! variable `VAR` is read as `VAR_<triple>`, `VAR_<triple with _>`,
//! `HOST_VAR`, `VAR`, first set wins. The core is compiled for the host:
//! the macro runs inside the compiler, never on the cross target.

#![allow(dead_code)] // the test target uses all of it, the build script most

/// Reads an environment variable (a function, so tests can pass a table).
pub type Env<'a> = &'a dyn Fn(&str) -> Option<String>;

/// The compiler families, told apart by their predefined macros.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Family {
    Gnu,
    Clang,
    /// Apple's build of Clang (`__apple_build_version__`).
    AppleClang,
    /// `cl.exe`, and `clang-cl`, which takes its options.
    Msvc,
}

/// A command with the arguments that come with it (`ccache g++`).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Tool {
    pub program: String,
    pub args: Vec<String>,
    /// The variable it came from, or `None` for the default.
    pub from: Option<String>,
}

impl Tool {
    fn default(program: &str) -> Tool {
        Tool { program: program.to_string(), args: Vec::new(), from: None }
    }

    /// The word that names the tool itself: the one after a caching
    /// wrapper, else the program.
    pub fn name(&self) -> &str {
        if is_wrapper(&self.program) {
            if let Some(first) = self.args.first() {
                return first;
            }
        }
        &self.program
    }
}

/// Compiler wrappers that take the compiler as their first argument.
const WRAPPERS: &[&str] = &["ccache", "sccache", "distcc", "cachepot", "buildcache"];

fn is_wrapper(program: &str) -> bool {
    WRAPPERS.contains(&file_stem(program))
}

/// `/usr/bin/g++-12` → `g++-12`, `C:\VC\cl.exe` → `cl`.
fn file_stem(path: &str) -> &str {
    let base = path.rsplit(['/', '\\']).next().unwrap_or(path);
    base.strip_suffix(".exe").unwrap_or(base)
}

/// The names under which `var` is read for `host`, in order.
pub fn var_names(var: &str, host: &str) -> [String; 4] {
    let mut underscored = String::new();
    for c in host.chars() {
        underscored.push(if c == '-' { '_' } else { c });
    }
    [cat(&[var, "_", host]), cat(&[var, "_", &underscored]), cat(&["HOST_", var]), var.to_string()]
}

/// The first of `var`'s names that is set: (name, value).
pub fn lookup(var: &str, host: &str, env: Env) -> Option<(String, String)> {
    for name in var_names(var, host) {
        if let Some(value) = env(&name) {
            return Some((name, value));
        }
    }
    None
}

/// The strings one after another. The build script is compiled for every
/// clean build: plain code here and in the script, with no `format!` or
/// iterator adapters, keeps that compile short.
pub fn cat(parts: &[&str]) -> String {
    let mut s = String::new();
    for part in parts {
        s.push_str(part);
    }
    s
}

/// Owned copies of `words`.
fn strings(words: &[&str]) -> Vec<String> {
    let mut out = Vec::new();
    for word in words {
        out.push(word.to_string());
    }
    out
}

/// Appends the words of `text`, split at whitespace, to `out`.
fn push_words(out: &mut Vec<String>, text: &str) {
    for word in text.split_whitespace() {
        out.push(word.to_string());
    }
}

/// A tool from a variable's value. A value that names an existing file is
/// taken whole (a path may hold spaces); otherwise it is a command and its
/// arguments, split at whitespace.
pub fn parse_tool(value: &str, from: &str, exists: &dyn Fn(&str) -> bool) -> Option<Tool> {
    let value = value.trim();
    if value.is_empty() {
        return None;
    }
    let from = Some(from.to_string());
    if exists(value) {
        return Some(Tool { program: value.to_string(), args: Vec::new(), from });
    }
    let mut words = Vec::new();
    push_words(&mut words, value);
    if words.is_empty() {
        return None;
    }
    let program = words.remove(0);
    Some(Tool { program, args: words, from })
}

/// Facts about the host that the choices depend on.
pub struct Host<'a> {
    pub triple: &'a str,
}

impl Host<'_> {
    pub fn is_msvc(&self) -> bool {
        self.triple.ends_with("-msvc")
    }
    pub fn is_windows(&self) -> bool {
        self.triple.contains("-windows")
    }
    pub fn is_apple(&self) -> bool {
        self.triple.contains("-apple-")
    }
    pub fn is_macos(&self) -> bool {
        self.triple.contains("-apple-darwin") || self.triple.contains("-apple-macos")
    }
    /// The C++ standard library of the system's own compiler.
    pub fn system_stdlib(&self) -> Option<&'static str> {
        let t = self.triple;
        if self.is_msvc() {
            None // the runtime comes with the MSVC libraries themselves
        } else if self.is_apple() || t.contains("-freebsd") || t.contains("-openbsd") {
            Some("c++")
        } else if t.contains("-android") {
            Some("c++_shared")
        } else {
            Some("stdc++")
        }
    }
}

/// The C++ compiler: from the environment, else the system's default.
pub fn compiler(host: &Host, env: Env, exists: &dyn Fn(&str) -> bool) -> Tool {
    if let Some((name, value)) = lookup("CXX", host.triple, env) {
        if let Some(tool) = parse_tool(&value, &name, exists) {
            return tool;
        }
    }
    Tool::default(if host.is_msvc() { "cl.exe" } else { "c++" })
}

/// Source whose preprocessed form names the compiler's family.
pub const DETECT_SOURCE: &str = "\
#if defined(_MSC_VER)
kestrin_family msvc
#elif defined(__apple_build_version__)
kestrin_family apple_clang
#elif defined(__clang__)
kestrin_family clang
#elif defined(__GNUC__)
kestrin_family gnu
#endif
";

/// The family named in the preprocessed `DETECT_SOURCE`.
pub fn parse_family(preprocessed: &str) -> Option<Family> {
    for line in preprocessed.lines() {
        let Some(name) = line.trim().strip_prefix("kestrin_family ") else { continue };
        match name.trim() {
            "msvc" => return Some(Family::Msvc),
            "apple_clang" => return Some(Family::AppleClang),
            "clang" => return Some(Family::Clang),
            "gnu" => return Some(Family::Gnu),
            _ => {}
        }
    }
    None
}

/// The family by the compiler's name, when preprocessing tells nothing.
pub fn guess_family(host: &Host, tool: &Tool) -> Family {
    let name = file_stem(tool.name());
    if name == "cl" || name.starts_with("clang-cl") {
        Family::Msvc
    } else if name.contains("clang") {
        if host.is_apple() {
            Family::AppleClang
        } else {
            Family::Clang
        }
    } else if host.is_msvc() && tool.from.is_none() {
        Family::Msvc
    } else {
        Family::Gnu
    }
}

/// How the archiver is told what to do.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum ArchiveStyle {
    /// `ar crs lib.a objects...`
    Ar,
    /// `lib.exe /NOLOGO /OUT:lib.lib objects...`
    Lib,
}

/// Everything the build script runs and prints.
#[derive(Debug)]
pub struct Plan {
    pub compiler: Tool,
    pub family: Family,
    /// Flags of every compile, before the include folder and the source.
    pub flags: Vec<String>,
    /// The optimisation flag of the units that run per token, and of
    /// those that run per function; each goes before `flags`, so that the
    /// user's `CXXFLAGS` (at their end) override it.
    pub opt_per_token: &'static str,
    pub opt_per_function: &'static str,
    pub object_ext: &'static str,
    pub archiver: Tool,
    pub archive_style: ArchiveStyle,
    /// The static library's file name (linked as `kestrin_core`).
    pub lib_file: String,
    /// Libraries to link besides it (the C++ standard library).
    pub link_libs: Vec<String>,
}

/// The core's name as a static library.
pub const LIB: &str = "kestrin_core";

/// The flags, archiver and libraries for `compiler` of `family` on `host`.
/// `crt_static`: the Rust side links the C runtime statically.
pub fn plan(host: &Host, env: Env, compiler: Tool, family: Family, crt_static: bool) -> Plan {
    let msvc = family == Family::Msvc;
    // No RTTI: the core never needs it. Warnings are the core's CMake
    // build's business. The optimisation level is chosen per unit (below).
    let mut flags: Vec<String> = if msvc {
        let crt = if crt_static { "/MT" } else { "/MD" };
        strings(&["/nologo", "/std:c++17", "/EHsc", "/GR-", crt, "/DNDEBUG", "/w", "/c"])
    } else {
        let mut f = strings(&["-std=c++17", "-fno-rtti", "-DNDEBUG", "-w", "-c"]);
        if !host.is_windows() {
            f.insert(2, "-fPIC".to_string());
        }
        f
    };
    // The code that runs per token at -O1: as fast as at -O2 for a quarter
    // less build time. The code that runs per function at -Og: the
    // expansion is no slower than with it at -O1, and it builds in a third
    // less time. MSVC has no -Og, and /Od optimises nothing: /O1 for both.
    let (opt_per_token, opt_per_function) = if msvc { ("/O1", "/O1") } else { ("-O1", "-Og") };
    // GCC on Darwin takes the same option as Clang.
    if host.is_macos() {
        if let Some(version) = env("MACOSX_DEPLOYMENT_TARGET") {
            if !version.trim().is_empty() {
                flags.push(cat(&["-mmacosx-version-min=", version.trim()]));
            }
        }
    }

    // GCC brings libstdc++ wherever it runs (Homebrew's on macOS, the
    // ports' on FreeBSD); Clang uses the system's library.
    let stdlib = match lookup("CXXSTDLIB", host.triple, env) {
        Some((_, value)) if value.trim().is_empty() => None,
        Some((_, value)) => Some(value.trim().to_string()),
        None if msvc => None,
        None if family == Family::Gnu => Some("stdc++".to_string()),
        None => match host.system_stdlib() {
            Some(lib) => Some(lib.to_string()),
            None => None,
        },
    };
    // Clang on a system whose own library is libstdc++ compiles against
    // the library it is asked to link.
    if family == Family::Clang
        && stdlib.as_deref() == Some("c++")
        && host.system_stdlib() != Some("c++")
    {
        flags.push("-stdlib=libc++".to_string());
    }
    if let Some((_, value)) = lookup("CXXFLAGS", host.triple, env) {
        push_words(&mut flags, &value);
    }

    let given = match lookup("AR", host.triple, env) {
        Some((name, value)) => parse_tool(&value, &name, &|_| false),
        None => None,
    };
    let archiver = match given {
        Some(tool) => tool,
        None => Tool::default(if msvc { "lib.exe" } else { "ar" }),
    };
    let archive_style = match file_stem(archiver.name()) {
        "lib" | "llvm-lib" => ArchiveStyle::Lib,
        _ => ArchiveStyle::Ar,
    };
    // The name the linker of the host's ABI looks for, whichever archiver
    // made it.
    let lib_file = if host.is_msvc() { cat(&[LIB, ".lib"]) } else { cat(&["lib", LIB, ".a"]) };
    Plan {
        compiler,
        family,
        flags,
        opt_per_token,
        opt_per_function,
        object_ext: if msvc { "obj" } else { "o" },
        archiver,
        archive_style,
        lib_file,
        link_libs: match stdlib {
            Some(lib) => vec![lib],
            None => Vec::new(),
        },
    }
}

impl Plan {
    /// Arguments after `flags` that compile `source` to `object` with the
    /// core's sources on the include path.
    pub fn compile_args(&self, include: &str, source: &str, object: &str) -> Vec<String> {
        if self.family == Family::Msvc {
            vec![cat(&["/I", include]), source.to_string(), cat(&["/Fo", object])]
        } else {
            strings(&["-I", include, source, "-o", object])
        }
    }

    /// The archiver's arguments that make `lib` of `objects`.
    pub fn archive_args(&self, lib: &str, objects: &[String]) -> Vec<String> {
        let mut args = match self.archive_style {
            ArchiveStyle::Ar => strings(&["crs", lib]),
            ArchiveStyle::Lib => strings(&["/NOLOGO", &cat(&["/OUT:", lib])]),
        };
        for object in objects {
            args.push(object.clone());
        }
        args
    }
}

/// The one line for a tool that could not be started; `what` is
/// "compiler" or "archiver".
pub fn not_found(host: &Host, what: &str, tool: &Tool) -> String {
    let set = match &tool.from {
        Some(var) => cat(&["`", var, "` names `", &tool.program, "`, which was not found"]),
        None => cat(&["`", &tool.program, "` was not found"]),
    };
    let var = if what == "archiver" { "AR" } else { "CXX" };
    let install = if tool.name() != tool.program {
        cat(&["install `", &tool.program, "`"])
    } else if host.is_msvc() {
        "install the Visual Studio C++ build tools and build from a developer prompt".to_string()
    } else if host.is_apple() {
        "install the command line tools (`xcode-select --install`)".to_string()
    } else if what == "archiver" {
        "install binutils (`ar`)".to_string()
    } else {
        "install one (`g++` or `clang`, e.g. `apt install g++`)".to_string()
    };
    let needed =
        if what == "archiver" { "an archiver for static libraries" } else { "a C++17 compiler" };
    cat(&[
        "kestrin-macros needs ",
        needed,
        " for the host `",
        host.triple,
        "`: ",
        &set,
        "; ",
        &install,
        ", or set `",
        var,
        "` to its command",
    ])
}
