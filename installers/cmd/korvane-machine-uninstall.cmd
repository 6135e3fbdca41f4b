@echo off
rem For deployment tools that uninstall as SYSTEM or an administrator
rem (ConfigMgr, Intune): takes the add-in out for all users and removes
rem %ProgramFiles%\Korvane. Ends with 0 when the uninstallation succeeded
rem (also when the installed files were gone already, with a word about the
rem manifests), 1603 (a failed uninstallation, the files kept) otherwise.
rem The program's log: %TEMP%\korvane-setup.log.
setlocal
rem A variable of that name would hide the exit codes.
set "ERRORLEVEL="
set "KORVANE_HOME=%ProgramW6432%"
if not defined KORVANE_HOME set "KORVANE_HOME=%ProgramFiles%"
set "KORVANE_HOME=%KORVANE_HOME%\Korvane"
if not exist "%KORVANE_HOME%\korvane-unregister.cmd" (
  echo Korvane: the installed files are gone: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand.
  exit /b 0
)
call "%KORVANE_HOME%\korvane-unregister.cmd" /allusers "/log=%TEMP%\korvane-setup.log"
if %ERRORLEVEL% NEQ 0 echo Korvane: see %TEMP%\korvane-setup.log.& exit /b 1603
rmdir /s /q "%KORVANE_HOME%"
exit /b 0
