# Detection script for Intune (a custom detection script, run as SYSTEM):
# tells whether the Korvane add-in is installed for all users, as a
# per-machine deployment installs it into $env:ProgramFiles\Korvane. Installed
# means: the release installed (its file korvane.release) is this package's or
# newer, and korvane-register.exe's check ends with 0 (Revit will load the
# add-in in every installed version), or with -2 (no Revit yet: nothing to
# register) while the add-in's files are in place. A Revit version installed
# since makes the check fail, so the tool installs again. The check writes
# nothing. As Intune reads a detection script: it ends with 0 either way, and
# writes to standard output only when the add-in is installed. The same rule
# as korvane-detect.vbs.
# Not run here: Wine's PowerShell is a stub that runs nothing.
$Version = '1.1.0'
$Switches = '/allusers', '/check'
# Beside the program, as the manifests name them.
$Files = 'korvane-unregister.exe', 'export.png', 'Kestrun2021.dll', 'Kestrun2022.dll',
  'Kestrun2023.dll', 'Kestrun2024.dll', 'Kestrun2025.dll', 'Kestrun2026.dll'
# The 64-bit program files folder, also in a 32-bit PowerShell.
$root = if ($env:ProgramW6432) { $env:ProgramW6432 } else { $env:ProgramFiles }
$folder = Join-Path $root 'Korvane'
$program = Join-Path $folder 'korvane-register.exe'

function FilesInPlace {
  foreach ($name in $Files) {
    if (-not (Test-Path -LiteralPath (Join-Path $folder $name) -PathType Leaf)) { return $false }
  }
  return $true
}

$installed = $false
if (Test-Path -LiteralPath $program -PathType Leaf) {
  # The release the installation wrote, its file's first line.
  $release = Get-Content -LiteralPath (Join-Path $folder 'korvane.release') -TotalCount 1 -ErrorAction SilentlyContinue
  $found = $null
  [void][version]::TryParse("$release".Trim(), [ref]$found)
  if ($found -and $found -ge [version]$Version) {
    try {
      & $program @Switches | Out-Null
      $code = $LASTEXITCODE
    } catch {
      $code = 1
    }
    # What the check's exit code says.
    $installed = switch ($code) {
      0 { $true }
      -2 { FilesInPlace }
      default { $false }
    }
  }
}
if ($installed) { Write-Output 'Korvane add-in installed' }
exit 0
