// The shell's classes arrive here one concern per file.
namespace brenvox {
}
