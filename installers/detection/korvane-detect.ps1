# Detection script for Intune and ConfigMgr: tells whether the Korvane add-in
# is registered for all users, with korvane-register.exe /check, as installed
# by a per-machine deployment into $env:ProgramFiles\Korvane. The check
# writes nothing. As these tools read a detection script: it ends with 0
# either way, and writes to standard output only when the add-in is
# registered. Not tested here: Wine's PowerShell is a stub that runs nothing.
# The 64-bit program files folder, also in a 32-bit PowerShell.
$folder = if ($env:ProgramW6432) { $env:ProgramW6432 } else { $env:ProgramFiles }
$program = Join-Path $folder 'Korvane\korvane-register.exe'
try {
  & $program /allusers /check | Out-Null
  if ($LASTEXITCODE -eq 0) { Write-Output 'Korvane add-in registered' }
} catch {
}
exit 0
