# Registers the Korvane add-in for the user who runs this script, with
# korvane-register.exe from the script's folder; with -Remove, takes it out
# again with korvane-unregister.exe.
#   powershell -NoProfile -ExecutionPolicy Bypass -File korvane-register.ps1 [-Remove]
# Ends with 0 when all is well (also when no Revit is installed, or Revit runs
# and must be restarted), with 1603 otherwise; a removal whose program is
# missing or can't be started ends with 0 too, and says that the manifests
# must be removed by hand. The program's log: %TEMP%\korvane-powershell.log.
# Not run here: Wine's PowerShell is a stub that runs nothing.
param([switch]$Remove)
$program = if ($Remove) { 'korvane-unregister.exe' } else { 'korvane-register.exe' }
$deed = if ($Remove) { 'removed' } else { 'registered' }
$log = Join-Path $env:TEMP 'korvane-powershell.log'
try {
  & (Join-Path $PSScriptRoot $program) "/log=$log"
  $code = $LASTEXITCODE
} catch {
  if ($Remove) {
    "Korvane: $program can't be started: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand."
    exit 0
  }
  Write-Error "Korvane: $program can't be started: the add-in is not $deed."
  exit 1603
}
switch ($code) {
  0  { "Korvane: the add-in is $deed." }
  -3 { "Korvane: the add-in is $deed. Restart Revit for it to take effect." }
  -2 { "Korvane: no Revit 2021 to 2026 for $env:USERNAME, nothing $deed." }
  default {
    Write-Error "Korvane: the add-in could not be $deed (exit code $code). See $log."
    exit 1603
  }
}
exit 0
