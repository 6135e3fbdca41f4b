@echo off
rem Takes the Korvane add-in out again with korvane-unregister.exe from the
rem same folder, for the user who runs this file; arguments are passed on
rem (/allusers, /allprofiles, /log=FILE). Ends with 0 when the add-in is
rem removed (also when there was none, or Revit runs), 1603 otherwise. When
rem the program is missing or can't be started it ends with 0 too, so that
rem the product can still be removed, and says that the manifests are left.
rem The program's log: %TEMP%\korvane-cmd.log, unless /log= names another.
setlocal
rem A variable of that name would hide the exit code.
set "ERRORLEVEL="
set "KORVANE_PROGRAM=%~dp0korvane-unregister.exe"
rem A program that runs answers a help request with -4.
if exist "%KORVANE_PROGRAM%" "%KORVANE_PROGRAM%" /? >nul 2>&1
if %ERRORLEVEL% NEQ -4 goto unstartable
rem The last /log= counts: the caller's over this one.
"%KORVANE_PROGRAM%" "/log=%TEMP%\korvane-cmd.log" %*
set KORVANE_CODE=%ERRORLEVEL%
rem 9009: cmd could not start it after all.
if %KORVANE_CODE% EQU 9009 goto unstartable
if %KORVANE_CODE% EQU 0 echo Korvane: the add-in is removed.& exit /b 0
if %KORVANE_CODE% EQU -3 echo Korvane: the add-in is removed. Restart Revit to unload it.& exit /b 0
if %KORVANE_CODE% EQU -2 echo Korvane: no Revit 2021 to 2026 in this scope, nothing to remove.& exit /b 0
echo Korvane: the add-in could not be removed (exit code %KORVANE_CODE%): the log says why, a file Revit holds or one that can't be changed.
exit /b 1603

:unstartable
echo Korvane: korvane-unregister.exe is missing or can't be started: remove the manifests ExportToKorvane.addin from the Revit add-in folders by hand.
exit /b 0
